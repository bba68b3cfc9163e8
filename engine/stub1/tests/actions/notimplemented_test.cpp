// SPDX-License-Identifier: GPL-2.0-or-later
// Which action codes still answer "not implemented", and why: every one
// is listed here with what it waits for (the issue that will build its
// handler, or that no issue does yet). The list is checked both ways over
// every code of the action table, so a handler that lands without its
// line leaving this table, or a code that falls back to "not implemented",
// fails here; and each listed code is asked through stubAct and must
// answer exactly that.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/api/actcodes.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/tests/stubact_fixture.h"

namespace {

constexpr const char* kPartObjects = "partition labels and serial numbers (issue 43)";
constexpr const char* kWindows = "Windows detection on a volume (issue 35)";
constexpr const char* kArchives = "archives: no open issue yet";
constexpr const char* kBootManager = "boot manager and recovery environment: no open issue yet";
constexpr const char* kContainers = "virtual-container backups: no open issue yet";
constexpr const char* kUefi = "UEFI boot and NVRAM entries, LDM import: no open issue yet";
constexpr const char* kScripts = "scripts of stored actions: no open issue yet";
constexpr const char* kOther = "no open issue yet";

// clang-format off
const std::map<int32_t, const char*>& NotYet() {
  static const std::map<int32_t, const char*> table = [] {
    std::map<int32_t, const char*> t;
    for (int32_t c : {130, 177}) t[c] = kPartObjects;
    t[162] = kWindows;
    t[296] = kScripts;
    for (int32_t c : {27, 29, 33, 35, 539, 540}) t[c] = kUefi;
    for (int32_t c : {34, 192, 545, 546, 548, 549}) t[c] = kOther;
    for (int32_t c : {272, 273, 274, 278, 279, 280, 281, 282, 283, 292, 294, 297, 306, 307, 312,
                      318, 319, 320, 321, 324, 326, 328, 337, 345, 347})
      t[c] = kArchives;
    for (int32_t c : {770, 771, 772, 773, 776, 777, 778, 779, 780, 782, 783}) t[c] = kBootManager;
    for (int32_t c = 833; c <= 872; ++c)
      if (c <= 835 || c >= 848) t[c] = kContainers;
    return t;
  }();
  return table;
}
// clang-format on

class NotImplementedEngine : public vxstub::EngineTest {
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

// Every code of the action table is asked; exactly the listed ones answer
// "not implemented", so a handler that lands without its line leaving the
// list, or a code that falls back to "not implemented", fails here.
TEST_F(NotImplementedEngine, TheListIsExactlyTheCodesWithoutAHandler) {
  ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  std::vector<int32_t> missing, extra;
  for (const ActCodeRow& row : acttable::kRows) {
    const auto code = static_cast<int32_t>(row.code);
    const bool listed = NotYet().count(code) != 0;
    const bool notImplemented = Ask(code) == JRV_E_NOT_IMPLEMENTED;
    if (notImplemented && !listed) missing.push_back(code);
    if (!notImplemented && listed) extra.push_back(code);
  }
  EXPECT_TRUE(missing.empty()) << "answer \"not implemented\" without a line here: "
                               << ::testing::PrintToString(missing);
  EXPECT_TRUE(extra.empty()) << "listed but answered by a handler now: "
                             << ::testing::PrintToString(extra);
  for (const auto& [code, why] : NotYet()) {
    EXPECT_NE(std::string(why), "") << code;
    EXPECT_NE(FindActCode(static_cast<uint32_t>(code)), nullptr) << code << " has no row";
  }
}

}  // namespace
