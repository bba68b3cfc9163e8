// SPDX-License-Identifier: GPL-2.0-or-later
// Which action codes of the table have no handler, and why: every one is
// listed here with the subsystem it waits for, or with the reason no
// handler is owed. The table is walked
// against the handler column both ways, so a code that loses its handler
// (or gets a row without one) and is not listed fails, and so does a
// listed code that has a handler now: the list only shrinks. Each listed
// code is asked through stubAct and must answer "not implemented", never
// a success for work nobody did.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/api/actcodes.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/tests/stubact_fixture.h"

namespace notimplemented_test {

namespace {

constexpr const char* kScripts =
    "running a script: named in the action-feature table only, no handler is given work";
constexpr const char* kContainers = "virtual-container backups: not built yet";
constexpr const char* kFeatureNameOnly =
    "named in the action-feature table only: the dispatcher gives it no work";

// clang-format off
const std::map<int32_t, const char*>& Open() {
  static const std::map<int32_t, const char*> table = [] {
    std::map<int32_t, const char*> t;
    t[547] = kScripts;
    // The machine configurations over virtual drives and a drive made
    // bootable, the continuous increments, the backup and its increment, the
    // Hyper-V and snapshot codes, the restore and its counts, the archive
    // information and the tree, the partitions of an archived volume, its
    // dependences, its lent volumes and the sources of its items, its
    // management, check, deletion and merge (also of whole chains), the
    // index creation, the export and the boot test are answered.
    const std::vector<int32_t> answered = {358, 361, 369, 371, 833, 834, 835, 836, 837, 838, 839,
                                           848, 849, 850, 851, 852, 853, 854, 855, 856, 857, 858,
                                           859, 860, 861, 862, 863, 864, 865, 866, 867, 868, 869,
                                           870, 871, 872};
    for (int32_t c = 833; c <= 872; ++c)
      if (FindActCode(static_cast<uint32_t>(c)) &&
          std::find(answered.begin(), answered.end(), c) == answered.end())
        t[c] = kContainers;
    t[186] = kFeatureNameOnly;
    return t;
  }();
  return table;
}
// clang-format on

bool Listed(int32_t code) { return Open().count(code) != 0; }

// A row the dispatcher runs through the handler column has a handler
// there; an archive row goes to the manager's archive dispatch instead,
// and stubAct answers the engine's own codes itself (both asked below).
bool HasHandler(const ActCodeRow& row) {
  return !row.archive() && actdispatch::FindHandler(static_cast<int32_t>(Code(row.code)));
}

class OpenCodes : public vxstub::EngineTest {
 protected:
  // The code asked as a host asks it: a zeroed block long enough for every
  // length rule.
  uint32_t Ask(int32_t code) {
    std::fill(block_.begin(), block_.end(), 0);
    return stubAct(0, static_cast<uint32_t>(code), block_.data(),
                   static_cast<uint32_t>(block_.size()));
  }

 private:
  std::vector<uint8_t> block_ = std::vector<uint8_t>(16384, 0);
};

TEST(OpenCodeList, EveryRowHasItsHandlerOrIsListed) {
  ASSERT_TRUE(InstallManagerHandlers());
  std::vector<int32_t> missing, extra;
  for (const ActCodeRow& row : acttable::kRows) {
    if (row.engine() || row.archive()) continue;
    const auto code = static_cast<int32_t>(Code(row.code));
    if (!HasHandler(row) && !Listed(code)) missing.push_back(code);
    if (HasHandler(row) && Listed(code)) extra.push_back(code);
  }
  EXPECT_TRUE(missing.empty()) << "no handler and not listed: "
                               << ::testing::PrintToString(missing);
  EXPECT_TRUE(extra.empty()) << "listed but served by a handler now: "
                             << ::testing::PrintToString(extra);
  for (const auto& [code, why] : Open()) {
    EXPECT_NE(std::string(why), "") << code;
    EXPECT_NE(FindActCode(static_cast<uint32_t>(code)), nullptr) << code << " has no row";
  }
}

// The handler table as it is built: every row names a code of the action
// table, once, with a function the dispatcher can run; every code the
// dispatcher runs through the column has its row there or is listed above
// with its reason; and the column holds what the table says. A file of
// handlers that the table does not name serves nothing in any build.
TEST(HandlerTable, EveryCodeWithARowHasItsHandlerOrIsListed) {
  std::map<uint32_t, actdispatch::ActHandler> table;
  for (const actdispatch::HandlerRows* rows : actdispatch::HandlerTable()) {
    ASSERT_NE(rows, nullptr);
    for (const actdispatch::HandlerRow& r : *rows) {
      const ActCodeRow* row = FindActCode(Code(r.code));
      ASSERT_NE(row, nullptr) << Code(r.code) << " has no row in the action table";
      EXPECT_FALSE(row->archive() || row->engine())
          << Code(r.code) << " is never run through the column";
      EXPECT_NE(r.handler, nullptr) << Code(r.code);
      EXPECT_TRUE(table.emplace(Code(r.code), r.handler).second) << Code(r.code) << " twice";
    }
  }
  std::vector<int32_t> missing;
  for (const ActCodeRow& row : acttable::kRows) {
    if (row.engine() || row.archive()) continue;
    const auto code = static_cast<int32_t>(Code(row.code));
    if (!table.count(Code(row.code)) && !Listed(code)) missing.push_back(code);
  }
  EXPECT_TRUE(missing.empty()) << "no handler in the table and not listed: "
                               << ::testing::PrintToString(missing);
  ASSERT_TRUE(InstallManagerHandlers());
  for (const auto& [code, handler] : table)
    EXPECT_EQ(actdispatch::FindHandler(static_cast<int32_t>(code)), handler) << code;
}

// The engine's own codes: stubAct answers them; one it does not serve yet
// says so and is listed, and a listed one it serves fails.
TEST_F(OpenCodes, TheEnginesOwnCodesAreServedOrListed) {
  ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  for (const ActCodeRow& row : acttable::kRows) {
    if (!row.engine() || row.code == ActCode::setCurrentDirectory) continue;
    const auto code = static_cast<int32_t>(Code(row.code));
    EXPECT_EQ(Ask(code) == JRV_E_NOT_IMPLEMENTED, Listed(code)) << code;
  }
}

// A code without its handler tells the host so, in every range: the
// partition range's rows too, which once answered "done". And a handler
// that stands in place of the work, answering "not implemented" itself,
// is seen here as well.
TEST_F(OpenCodes, ExactlyTheListedCodesAnswerNotImplemented) {
  ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  for (const ActCodeRow& row : acttable::kRows) {
    if (row.engine()) continue;
    const auto code = static_cast<int32_t>(Code(row.code));
    EXPECT_EQ(Ask(code) == JRV_E_NOT_IMPLEMENTED, Listed(code)) << code;
  }
}

}  // namespace

}  // namespace notimplemented_test
