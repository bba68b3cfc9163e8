// SPDX-License-Identifier: GPL-2.0-or-later
// A restore of an archive disk onto a blank image, cut as a power cut
// would cut it at sampled writes to the image. After each cut the engine
// starts again as a user starts it: the cut restore is reported as
// unfinished (question 4), and the same restore run again finishes it:
// sfdisk reads the source's partitions back, fsck.fat and ntfsfix find
// the volumes whole, mtools reads the source's files, and the next start
// reports nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/restartquestion.h"
#include "engine/stub1/services/hostcallbacks.h"
#include "engine/stub1/tests/vdarcsupp/vdrestore_fixture.h"
#include "testsupport/crashshim.h"
#include "testsupport/cutpoints.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vdrestore_crash_test {
namespace {

using namespace vdrestoretest;

int g_asked = 0;
uint32_t g_kind = 0xFFFFFFFFu;

class VdRestoreCut : public RestoreTest {
 protected:
  std::string Target() const { return dir_.path() + "/target.img"; }
  void FreshTarget() {
    Shell("rm -f " + ShellQuote(Target()) + " && truncate -s 32M " + ShellQuote(Target()));
  }
  // The engine keeps the marks of restores under way in its working
  // folder: every run, the cut child's too, works in the same one.
  void WorkInSharedFolder(const std::string& folder) {
    inWork_.reset();
    inWork_ = std::make_unique<vxtest::InFolder>(folder);
    ASSERT_TRUE(inWork_->ok());
  }
  // The restore as the host asks it: planned, then applied.
  uint32_t RestoreOnto(const std::string& index, uint64_t disk) {
    auto request = RestoreRequest(index, VD_RESTORE_DISKS, {{kMbrDisk}}, {{disk}});
    return PlanAndApply(request);
  }
  uint32_t Restore() {
    if (uint32_t rc = Start(Target())) return rc;
    const uint32_t rc = RestoreOnto(Archived().index, Disk(0));
    stubDone();
    return rc;
  }
  // Started again with a host that answers question 4; how often it was
  // asked.
  int StartAgain() {
    g_asked = 0;
    g_kind = 0xFFFFFFFFu;
    ExternCritAns = [](uint32_t code, void* block) -> int32_t {
      if (code != RESTART_QUESTION) return 0;
      ++g_asked;
      g_kind = static_cast<const _RESTART_QUESTION*>(block)->kind;
      return 1;
    };
    EXPECT_EQ(Start(Target()), 0u);
    stubDone();
    ExternCritAns = nullptr;
    return g_asked;
  }
  int RunChild(const std::string& mode, uint64_t at) {
    const std::string command =
        "VX_VDRCUT_DIR=" + ShellQuote(dir_.path()) +
        " VX_VDRCUT_INDEX=" + ShellQuote(Archived().index) +
        " LD_PRELOAD=" + ShellQuote(vxtest::CrashShimPath()) +
        " VX_CRASH_FILE=" + ShellQuote(Target()) + " VX_CRASH_BY_NAME=1 VX_CRASH_MODE=" + mode +
        " VX_CRASH_AT=" + std::to_string(at) +
        " VX_CRASH_REPORT=" + ShellQuote(dir_.path() + "/writes") + " " + ShellQuote(self_) +
        " --gtest_filter=VdRestoreCut.ChildRunOfTheCut >/dev/null 2>&1";
    return std::system(command.c_str());
  }
  // The restored disk as the outside tools judge it.
  void JudgeRestored() {
    const Archive& a = Archived();
    EXPECT_EQ(Places(Target()), Places(a.mbr));
    EXPECT_EQ(FsckFat(Target(), kMbrFat, kMbrFatSize), 0);
    EXPECT_EQ(vxtest::RunCommand("diff -r " + ShellQuote(FatFiles(a.mbr, kMbrFat, "source")) + " " +
                                 ShellQuote(FatFiles(Target(), kMbrFat, "restored"))),
              0);
    EXPECT_EQ(NtfsFix(Target(), kMbrNtfs, kMbrNtfsSize), 0);
  }

  vxtest::TempDir dir_;
  std::string self_;
};

// The child run: the restore, unless the crash shim ends the program.
TEST_F(VdRestoreCut, ChildRunOfTheCut) {
  const char* dir = std::getenv("VX_VDRCUT_DIR");
  const char* index = std::getenv("VX_VDRCUT_INDEX");
  if (!dir || !index) GTEST_SKIP() << "only the crash test runs it";
  WorkInSharedFolder(dir);
  ASSERT_EQ(Start(std::string(dir) + "/target.img"), 0u);
  ASSERT_EQ(RestoreOnto(index, Disk(0)), 0u);
  stubDone();
}

TEST_F(VdRestoreCut, ACutAtSampledWritesIsReportedAndFinishedByTheRestoreRunAgain) {
  VX_NEED_CRASH_SHIM();
  ASSERT_EQ(Archived().error, "");
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  self_ = exe;
  WorkInSharedFolder(dir_.path());
  FreshTarget();
  ASSERT_EQ(RunChild("count", 0), 0);
  const uint64_t total = std::stoull("0" + Shell("cat " + ShellQuote(dir_.path() + "/writes")));
  ASSERT_GT(total, 0u);
  // An uncut restore leaves nothing to report.
  JudgeRestored();
  EXPECT_EQ(StartAgain(), 0);
  for (const int64_t cut : vxtest::CutPoints(total, false)) {
    SCOPED_TRACE("cut after " + std::to_string(cut + 1) + " of " + std::to_string(total));
    FreshTarget();
    const int status = RunChild("kill", static_cast<uint64_t>(cut) + 1);
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 137) << status;
    EXPECT_GE(StartAgain(), 1) << "the cut restore was not reported";
    EXPECT_EQ(g_kind, uint32_t{RESTART_KIND_RESTORE});
    // Reported, it stays unfinished until the restore runs again.
    EXPECT_GE(StartAgain(), 1) << "the report took the mark away";
    ASSERT_EQ(Restore(), 0u);
    JudgeRestored();
    EXPECT_EQ(StartAgain(), 0) << "a finished restore is still reported";
  }
}

}  // namespace
}  // namespace vdrestore_crash_test
