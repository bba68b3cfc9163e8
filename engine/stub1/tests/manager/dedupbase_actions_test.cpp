// SPDX-License-Identifier: GPL-2.0-or-later
// The block dedup store's actions: the update from a disk or partition
// (548) and the rebuild from a list of archives (549). This system has no
// store: the answers say so, never a success, and a step only records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_dedup.h"
#include "engine/api/actcodes.h"
#include "engine/base/baseobj.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/services/progresstable.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"

namespace dedupbase_actions_test {
namespace {

constexpr uint32_t kUpdate = Code(ActCode::dedupBaseUpdate),
                   kRebuild = Code(ActCode::rebuildDedupBase);

std::vector<std::string> g_lines;
uint32_t RecordLine(void*, uint32_t, uint32_t, const char* text, int32_t) {
  g_lines.emplace_back(text ? text : "");
  return 0;
}

class DedupBaseActions : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string image = work_.file("fat.img");
    const std::string q = vxtest::ShellQuote(image);
    int st = 0;
    const std::string out = vxscan::Sh(
        "truncate -s 32M " + q + " && printf 'label: dos\\nstart=2048, size=40960, type=e\\n' | " +
            "sfdisk -q --no-reread --no-tell-kernel " + q + " && mkfs.fat -F16 --offset 2048 " + q +
            " 20480 >/dev/null",
        &st);
    ASSERT_EQ(st, 0) << out;
    ASSERT_EQ(Start(image), 0u);
    disk_ = Disk(0);
    part_ = PartAt(disk_, 2048);
    saved_ = g_progressFuncs;
    g_progressFuncs.Teletype = RecordLine;
    g_lines.clear();
  }
  void TearDown() override {
    g_progressFuncs = saved_;
    CBaseObj::m_writeEnable = 0;
    vxstub::EngineTest::TearDown();
  }
  uint32_t Ask(uint64_t man, uint32_t code, uint64_t object) {
    _DEDUP_BASE_INFO b{};
    std::memcpy(b.head, &object, sizeof object);
    return stubAct(man, code, &b, sizeof b);
  }
  uint64_t disk_ = 0, part_ = 0;
  PROGRESS_FUNCTIONS saved_{};
};

TEST_F(DedupBaseActions, AnUpdateAnswersForItsObjectAndAStepOnlyRecords) {
  // In a step nothing is read: even a handle of nothing passes.
  const uint64_t step = OpenStep();
  EXPECT_EQ(Ask(step, kUpdate, 0x9999), 0u);
  CBaseObj::m_writeEnable = 1;
  struct Case {
    const char* name;
    uint64_t object;
    uint32_t want;
  };
  for (const Case& c : {Case{"a handle of nothing", 0x9999, JRV_E_BAD_OBJECT_TYPE},
                        Case{"a partition: no store here", part_, JRV_E_NOT_SUPPORTED},
                        Case{"a disk: no store here", disk_, JRV_E_NOT_SUPPORTED}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ask(0, kUpdate, c.object), c.want);
  }
}

TEST_F(DedupBaseActions, ARebuildFailsThroughItsProgressAndReportsNoCounts) {
  EXPECT_EQ(Ask(0, kRebuild, 0), JRV_E_NOT_SUPPORTED);
  for (const std::string& line : g_lines)
    EXPECT_EQ(line.find("Total deduplication blocks"), std::string::npos) << line;
  _DEDUP_BASE_INFO b{};
  for (uint32_t code : {kUpdate, kRebuild}) {
    EXPECT_EQ(stubAct(0, code, nullptr, sizeof b), JRV_E_BAD_PARAMETER) << code;
    EXPECT_EQ(stubAct(0, code, &b, sizeof b - 1), JRV_E_PARAM_TOO_SMALL) << code;
  }
}

}  // namespace
}  // namespace dedupbase_actions_test
