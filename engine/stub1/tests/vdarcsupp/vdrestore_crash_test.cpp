// SPDX-License-Identifier: GPL-2.0-or-later
// A restore of an archive disk onto a blank image, and of one archive
// partition onto a partition of another disk, cut as a power cut would
// cut it at sampled writes to the image. After each cut the engine starts
// again as a user starts it: the cut restore is reported as unfinished
// (question 4), and the same restore run again finishes it: sfdisk reads
// the expected partitions back, fsck.fat and ntfsfix find the volumes
// whole, mtools reads the source's files, and the next start reports
// nothing.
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

class VdRestoreCut : public RestoreTest {
 protected:
  std::string Target() const { return dir_.path() + "/target.img"; }
  // Blank for a disk restore; for a partition restore a copy of the disk
  // made once per test, so that the bytes around the target are known.
  void FreshTarget() {
    if (!partition_) {
      Shell("rm -f " + ShellQuote(Target()) + " && truncate -s 32M " + ShellQuote(Target()));
      return;
    }
    const std::string pristine = dir_.path() + "/pristine.img";
    if (!Exists(pristine)) MakePartTarget(pristine, kMbrFatSize, false);
    Shell("cp --sparse=always " + ShellQuote(pristine) + " " + ShellQuote(Target()));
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
  // After a cut the user picks the same place again: the partition, or
  // the free room the cut left where it was.
  uint32_t RestoreAgain(const std::string& index) {
    return partition_ ? RestorePartOnto(index, kMbrFatIndex, kPartTargetStart)
                      : RestoreOnto(index, Disk(0));
  }
  uint32_t Restore() {
    if (uint32_t rc = Start(Target())) return rc;
    const uint32_t rc = RestoreAgain(Archived().index);
    stubDone();
    return rc;
  }
  // Started again with a host that answers question 4; how often it was
  // asked.
  int StartAgain() {
    return StartAnsweringRestart([this] { return Start(Target()); });
  }
  int RunChild(const std::string& mode, uint64_t at) {
    const std::string command =
        std::string(partition_ ? "VX_VDRCUT_PART=1 " : "") +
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
    if (partition_) return JudgeRestoredPartition();
    const Archive& a = Archived();
    EXPECT_EQ(Places(Target()), Places(a.mbr));
    // The source's disk signature and entry types, the original disk gone.
    const auto table = [](const std::string& image) {
      return Shell("sfdisk -d " + ShellQuote(image) +
                   " | grep -v '^device:' | sed 's|^[^ ]* :|:|'");
    };
    EXPECT_EQ(table(Target()), table(a.mbr));
    EXPECT_EQ(FsckFat(Target(), kMbrFat, kMbrFatSize), 0);
    EXPECT_EQ(vxtest::RunCommand("diff -r " + ShellQuote(FatFiles(a.mbr, kMbrFat, "source")) + " " +
                                 ShellQuote(FatFiles(Target(), kMbrFat, "restored"))),
              0);
    EXPECT_EQ(NtfsFix(Target(), kMbrNtfs, kMbrNtfsSize), 0);
  }

  // The partition restored in the room of the one chosen (after a cut
  // that took the old entry away, wherever the engine places a partition
  // in the free room left), its neighbours' entries and bytes as they were.
  void JudgeRestoredPartition() {
    const Archive& a = Archived();
    const std::string pristine = dir_.path() + "/pristine.img";
    const auto before = vxscan::SfdiskDump(pristine);
    const auto rows = vxscan::SfdiskDump(Target());
    ASSERT_EQ(rows.size(), 3u) << Shell("sfdisk -d " + ShellQuote(Target()));
    for (const size_t i : {size_t{0}, size_t{2}}) {
      EXPECT_EQ(rows[i].start, before[i].start) << i;
      EXPECT_EQ(rows[i].size, before[i].size) << i;
    }
    const uint64_t start = rows[1].start;
    EXPECT_GE(start, kPartTargetStart);
    EXPECT_GE(rows[1].size, kMbrFatSize);
    EXPECT_LE(start + rows[1].size, kPartAfterStart);
    EXPECT_TRUE(SameRange(Target(), pristine, kPartBeforeStart, kPartBeforeSize));
    EXPECT_TRUE(SameRange(Target(), pristine, kPartAfterStart, kPartAfterSize));
    EXPECT_EQ(FsckFat(Target(), start, rows[1].size), 0);
    EXPECT_EQ(vxtest::RunCommand("diff -r " + ShellQuote(FatFiles(a.mbr, kMbrFat, "source")) + " " +
                                 ShellQuote(FatFiles(Target(), start, "restored"))),
              0);
  }

  void CutAtSampledWrites() {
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
      EXPECT_EQ(LastRestartAsked().kind, uint32_t{RESTART_KIND_RESTORE});
      // Reported, it stays unfinished until the restore runs again.
      EXPECT_GE(StartAgain(), 1) << "the report took the mark away";
      ASSERT_EQ(Restore(), 0u);
      JudgeRestored();
      EXPECT_EQ(StartAgain(), 0) << "a finished restore is still reported";
    }
  }

  vxtest::TempDir dir_;
  std::string self_;
  bool partition_ = false;
};

// The child run: the restore, unless the crash shim ends the program.
TEST_F(VdRestoreCut, ChildRunOfTheCut) {
  const char* dir = std::getenv("VX_VDRCUT_DIR");
  const char* index = std::getenv("VX_VDRCUT_INDEX");
  if (!dir || !index) GTEST_SKIP() << "only the crash test runs it";
  partition_ = std::getenv("VX_VDRCUT_PART") != nullptr;
  WorkInSharedFolder(dir);
  ASSERT_EQ(Start(std::string(dir) + "/target.img"), 0u);
  ASSERT_EQ(RestoreAgain(index), 0u);
  stubDone();
}

TEST_F(VdRestoreCut, ACutAtSampledWritesIsReportedAndFinishedByTheRestoreRunAgain) {
  VX_NEED_CRASH_SHIM();
  CutAtSampledWrites();
}

TEST_F(VdRestoreCut, APartitionRestoreCutAtSampledWritesIsFinishedByTheRestoreRunAgain) {
  VX_NEED_CRASH_SHIM();
  partition_ = true;
  CutAtSampledWrites();
}

}  // namespace
}  // namespace vdrestore_crash_test
