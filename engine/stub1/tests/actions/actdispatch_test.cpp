// SPDX-License-Identifier: GPL-2.0-or-later
// The handler column as the dispatcher's only route: the manager's own
// handlers sit in it like every other, so what the column holds is what
// stubAct runs, and a code whose handler went missing is seen here
// rather than answering "done" for work it never did.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/api/actcodes.h"
#include "engine/api/diskinfo.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/tests/stubact_fixture.h"

namespace actdispatch_test {

namespace {

// Rows without a length rule and without a handler: they answer "not
// implemented", and notimplemented_test.cpp names the subsystem each waits
// for. Every other such row that is not an archive action or answered by
// stubAct itself has one.
std::set<ActCode> WithoutHandler() {
  return {ActCode::getOMVLhost,          ActCode::connectVirtualDrive,
          ActCode::deleteVirtualDrive,   ActCode::createVirtualMachineConfig,
          ActCode::copyVirtualDrive,     ActCode::convertVirtualDrive,
          ActCode::mergeVirtualDrive,    ActCode::makeVirtualDriveBootable,
          ActCode::makeCDPIncrement,     ActCode::makeIncrementalBackup,
          ActCode::getNtfsSearchItem,    ActCode::doScript,
          ActCode::backupHvToVirtual,    ActCode::backupHvIncToVirtual,
          ActCode::restoreHvFromVirtual, ActCode::backupVssToVirtual};
}

TEST(HandlerColumn, EveryRowServedByTheManagerHasItsHandler) {
  // The column fills as the dispatcher loads.
  ASSERT_TRUE(InstallManagerHandlers());
  std::string missing;
  for (const ActCodeRow& row : acttable::kRows) {
    if (row.archive() || row.engine() || row.minLength != 0) continue;
    if (WithoutHandler().count(row.code)) continue;
    if (!actdispatch::FindHandler(static_cast<int32_t>(row.code)))
      missing += " " + std::to_string(Code(row.code));
  }
  EXPECT_EQ(missing, "") << "rows without a handler";
}

// A handler put into the column for one of the manager's own codes is the
// one that runs: no second dispatch inside the manager shadows it.
struct Probe {
  static inline int calls = 0;
  static JRV_STATUS Run(CActionContext*, void*, uint32_t, _STUBACTION*) {
    ++calls;
    return JRV_E_NOT_IMPLEMENTED;
  }
};

class OneRoute : public vxstub::EngineTest {};

TEST_F(OneRoute, TheColumnDecidesForTheManagersOwnCodes) {
  ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  const ActCode own[] = {ActCode::getDiskInfo, ActCode::getPartitionInfo, ActCode::isDataLoss,
                         ActCode::getObjectID, ActCode::buildPcHandle};
  for (ActCode code : own) {
    Probe::calls = 0;
    const actdispatch::ActHandler saved = actdispatch::InstallHandler(code, &Probe::Run);
    ASSERT_NE(saved, nullptr) << Code(code);
    _DISK_INFO block{};
    EXPECT_EQ(stubAct(0, Code(code), &block, sizeof block), JRV_E_NOT_IMPLEMENTED) << Code(code);
    EXPECT_EQ(Probe::calls, 1) << Code(code);
    actdispatch::InstallHandler(code, saved);
  }
}

// The table's length rule, its record's length, stands before every
// handler: a missing block and one a byte short are refused without the
// handler running, for every row that has the rule.
TEST_F(OneRoute, EveryLengthRuleRefusesAMissingOrShortBlock) {
  ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  std::vector<uint8_t> block(16384, 0);
  for (const ActCodeRow& row : acttable::kRows) {
    if (row.minLength == 0 || row.archive() || row.engine()) continue;
    ASSERT_LE(row.minLength, block.size()) << Code(row.code);
    EXPECT_EQ(stubAct(0, Code(row.code), nullptr, 0), JRV_E_BAD_PARAMETER) << Code(row.code);
    std::fill(block.begin(), block.end(), 0);
    EXPECT_EQ(stubAct(0, Code(row.code), block.data(), row.minLength - 1), JRV_E_PARAM_TOO_SMALL)
        << Code(row.code);
  }
}

}  // namespace

}  // namespace actdispatch_test
