// SPDX-License-Identifier: GPL-2.0-or-later
// Action 834 over a real two-disk archive made by action 833: a planned
// run checks the request and writes no file, and tells the manager which
// partitions the stored request reads; refused requests leave no file and
// no task log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdarcinfo.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/tests/vdarc/vdindex_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdincrement_fixture.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace vdincrement_e2e_test {
namespace {

using namespace vdincrementtest;

class VdIncrementE2e : public IncrementTest {
 protected:
  // The folder of the archive as `ls -R` lists it.
  static std::string Listing() { return Shell("cd " + ShellQuote(Folder()) + " && ls -R"); }
};

TEST_F(VdIncrementE2e, APlannedRunChecksAndWritesNoFile) {
  const std::string listing = Listing();
  ASSERT_EQ(Start(Disks()), 0u);
  auto request = IncrementRequest(BaseIndex(), {{0, kWholeDisk}});
  const uint64_t step = OpenStep();
  ASSERT_EQ(stubAct(step, kIncrement, request.data(), static_cast<uint32_t>(request.size())), 0u);
  EXPECT_EQ(Listing(), listing);
  // The manager learns from the stored request which partitions it reads:
  // both of the chosen disk.
  CStubMan* man = stubGetMan(step);
  ASSERT_NE(man, nullptr);
  _STUBACTION* stored = man->GetActionList();
  ASSERT_NE(stored, nullptr);
  CBaseObj* source = nullptr;
  CBaseObj* target = nullptr;
  int listed = 0;
  PtrsList<CBaseObj> parts;
  EXPECT_EQ(man->GetActionObjects(stored, &source, &target, &listed, &parts, 0), 1);
  EXPECT_EQ(listed, 1);
  std::vector<uint64_t> starts;
  for (auto it = parts.begin(); it.isValid(); it++)
    starts.push_back(static_cast<CPartition*>(it.get())->GetStart());
  EXPECT_EQ(starts, (std::vector<uint64_t>{kMbrFat, kMbrNtfs}));
  const std::string log = Shell("cat " + ShellQuote(work_.path()) + "/zid*");
  EXPECT_NE(log.find("Backup increment task started (virtual)"), std::string::npos) << log;
  EXPECT_NE(log.find("Archive increment path  : \"" + IncIndex() + "\""), std::string::npos) << log;
  EXPECT_NE(log.find("\nGetBackupIncrementPartList result: 0x0 ("), std::string::npos) << log;
}

TEST_F(VdIncrementE2e, RefusedRequestsCreateNothing) {
  const std::string listing = Listing();
  ASSERT_EQ(Start(Disks()), 0u);
  struct Case {
    const char* what;
    int lengthDelta;
    uint32_t count;
    const char* label;
    uint32_t expected;
  };
  const Case cases[] = {
      {"one byte short", -1, 1, "", JRV_E_PARAM_TOO_SMALL},
      {"a count beyond the block", 0, 2, "", JRV_E_PARAM_TOO_SMALL},
      {"a count far beyond the block", 0, 0x40000000u, "", JRV_E_PARAM_TOO_SMALL},
      {"a slash in the label", 0, 1, "a/b", JRV_E_VD_NAME_CHARS},
      {"a colon in the label", 0, 1, "a:b", JRV_E_VD_NAME_CHARS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto request = IncrementRequest(BaseIndex(), {{0, 0}}, VD_DIFF_VOLUME, c.label);
    le::put<uint32_t>(request.data() + 2721, c.count);
    const uint64_t step = OpenStep();
    EXPECT_EQ(stubAct(step, kIncrement, request.data(),
                      static_cast<uint32_t>(request.size()) + c.lengthDelta),
              c.expected);
  }
  EXPECT_EQ(Listing(), listing);
  EXPECT_EQ(
      Shell("cat " + ShellQuote(work_.path()) + "/zid* | grep -c 'Backup increment task' || true"),
      "0\n");
  // An index that already opens at the new index path.
  Shell("mkdir -p " + ShellQuote(IncFolder()) + " && cp " + ShellQuote(BaseIndex()) + " " +
        ShellQuote(IncIndex()));
  const std::string withIndex = Listing();
  auto request = IncrementRequest(BaseIndex(), {{0, 0}});
  EXPECT_EQ(PlanAndApply(request), JRV_E_VD_INCREMENT_REFUSED);
  EXPECT_EQ(Listing(), withIndex);
}

}  // namespace
}  // namespace vdincrement_e2e_test
