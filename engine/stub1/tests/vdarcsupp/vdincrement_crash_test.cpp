// SPDX-License-Identifier: GPL-2.0-or-later
// An increment cut as a power cut would cut it, at sampled writes of its
// first container and at every write into the base's index. After each cut
// the base archive is as it was and opens; an increment index exists only
// over containers that qemu-img judges whole.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "engine/api/actblocks_vdarcinfo.h"
#include "engine/stub1/tests/vdarc/vdindex_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdincrement_fixture.h"
#include "testsupport/cutpoints.h"

namespace vdincrement_crash_test {
namespace {

using namespace vdincrementtest;

class VdIncrementCut : public IncrementTest {
 protected:
  // The base opens through the list of open archives (852), its tree
  // holds the base and at most the one increment.
  void JudgeBase(const std::string& before) {
    EXPECT_EQ(BaseDigest(), before);
    for (uint32_t disk : {0u, 1u}) Shell("qemu-img check -q " + ShellQuote(BaseContainer(disk)));
    ASSERT_EQ(Start(Disks()), 0u);
    std::vector<uint8_t> info(kVDArcInfoFixed, 0);
    auto* i = reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_INFO*>(info.data());
    std::strncpy(i->selector.file.path, BaseIndex().c_str(), sizeof i->selector.file.path - 1);
    i->noRebuild = 1;
    EXPECT_EQ(stubAct(0, Code(ActCode::getVirtualDrivesArchiveInfo), info.data(),
                      static_cast<uint32_t>(info.size())),
              0u);
    EXPECT_LE(uint32_t{i->treeItems}, 2u);
    stubDone();
    if (!Exists(IncIndex())) return;
    // A whole index names containers the chain check passes.
    auto f = vdindextest::Oracle(IncIndex());
    EXPECT_EQ(f["count"], "1");
    EXPECT_EQ(f["torn"], "0");
    for (uint32_t disk : {0u, 1u}) Shell("qemu-img check -q " + ShellQuote(IncContainer(disk)));
  }
  void Cuts(const std::string& file) {
    VX_NEED_CRASH_SHIM();
    const std::string writes = work_.path() + "/writes";
    ASSERT_EQ(RunChild("VdIncrementCut.ChildRunOfTheCut", file, "count", 0, writes), 0);
    const uint64_t total = std::stoull("0" + Shell("cat " + ShellQuote(writes)));
    ASSERT_GT(total, 0u);
    for (const int64_t cut : vxtest::CutPoints(total, total <= 8)) {
      SCOPED_TRACE("cut after " + std::to_string(cut + 1) + " of " + std::to_string(total));
      Fresh();
      const std::string before = BaseDigest();
      const int status =
          RunChild("VdIncrementCut.ChildRunOfTheCut", file, "kill", static_cast<uint64_t>(cut) + 1);
      EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 137) << status;
      JudgeBase(before);
    }
  }
};

TEST_F(VdIncrementCut, ChildRunOfTheCut) {
  ChildRun();
  if (IsChildRun()) {
    EXPECT_EQ(result_, 0u);
  }
}

TEST_F(VdIncrementCut, ACutContainerLeavesTheBaseWhole) { Cuts(IncContainer(0)); }
TEST_F(VdIncrementCut, ACutReferenceLeavesTheBaseWhole) { Cuts(BaseIndex()); }

}  // namespace
}  // namespace vdincrement_crash_test
