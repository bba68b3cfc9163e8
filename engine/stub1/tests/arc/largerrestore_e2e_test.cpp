// SPDX-License-Identifier: GPL-2.0-or-later
// Restores onto partitions larger than the archived volume, without a
// requested size or start, as the host drives them (272 recorded in a
// step and applied): the partition is made again where the target
// partition stood, not at the start of the free block its deletion
// leaves, and not moved onto another grid. sfdisk reads the starts and
// the file systems' own checkers the volumes.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/stub1/tests/arc/backuprestore_fixture.h"
#include "testsupport/crashshim.h"
#include "testsupport/cutpoints.h"

namespace backuprestore_e2e {
namespace {

// The target disk of this file: a small partition at the front, then a
// gap and a partition larger than the NTFS volume at a start off the
// MiB grid (sector 40 of a MiB, as a Mac's disks have them), then another
// gap and a partition larger than the FAT32 volume on the MiB grid.
constexpr uint64_t kFront = 2048, kFrontSectors = 4096;
constexpr uint64_t kLargeNtfs = 20520, kLargeNtfsSectors = 110000;
constexpr uint64_t kLargeFat = 151552, kLargeFatSectors = 100000;

std::string MakeLargerDisk(const std::string& image, bool gpt = true) {
  const std::string basic = gpt ? ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n" : ", type=c\\n";
  auto part = [&](uint64_t start, uint64_t size) {
    return "start=" + std::to_string(start) + ", size=" + std::to_string(size) + basic;
  };
  int st = 0;
  const std::string out =
      Sh("rm -f " + Q(image) + " && truncate -s 128M " + Q(image) +
             " && printf 'label: " + (gpt ? "gpt" : "dos") + "\\n" + part(kFront, kFrontSectors) +
             part(kLargeNtfs, kLargeNtfsSectors) + part(kLargeFat, kLargeFatSectors) +
             "' | sfdisk -q --no-reread --no-tell-kernel " + Q(image),
         &st);
  return st ? "sfdisk: " + out : "";
}

class LargerRestore : public BackupRestoreE2e {
 protected:
  void SetUp() override {
    BackupRestoreE2e::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Stop();
    ASSERT_EQ(MakeLargerDisk(target_), "");
    StartBoth();
  }
};

struct LargerCase {
  const char* what;
  uint64_t source, target;
  bool ntfs;
};

// Each volume restored onto a larger partition with a gap before it: the
// restored partition starts on the target's own start sector, its
// neighbour and the gap before it stay as they were, and the volume is
// clean with every file the source's.
TEST_F(LargerRestore, AVolumeRestoredOntoALargerPartitionStartsWhereThatPartitionStarted) {
  const LargerCase cases[] = {
      {"NTFS onto a larger partition off the MiB grid", kNtfs, kLargeNtfs, true},
      {"FAT32 onto a larger partition after a gap", kFat, kLargeFat, false},
  };
  for (const LargerCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = work_.file(std::to_string(c.source) + ".qbf");
    ASSERT_EQ(Backup(c.source, path), 0u);
    uint32_t recorded = 0;
    EXPECT_EQ(RecordAndApply(path, c.target, &recorded), 0u);
    EXPECT_EQ(recorded, 0u);
  }
  Stop();
  ExpectSgdiskClean(target_);
  const std::vector<vxscan::SfPart> table = vxscan::SfdiskDump(target_);
  auto at = [&](uint64_t start) {
    return std::find_if(table.begin(), table.end(),
                        [&](const vxscan::SfPart& p) { return p.start == start; });
  };
  ASSERT_NE(at(kFront), table.end());
  EXPECT_EQ(at(kFront)->size, kFrontSectors);
  for (const LargerCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto made = at(c.target);
    if (made == table.end()) {
      ADD_FAILURE() << "no partition starts at " << c.target << ":\n"
                    << Sh("sfdisk -d " + Q(target_));
      continue;
    }
    const std::string volume = Window(target_, made->start, made->size, "v.vol");
    if (c.ntfs) {
      ExpectNtfs(volume, files_ + "/files");
    } else {
      ExpectFat(volume, "fat.out");
    }
  }
}

// The child run of the crash test: the FAT volume's archive restored onto
// the larger partition (or the free block it left), unless the crash shim
// ends the program.
TEST_F(LargerRestore, ChildRunOfTheCut) {
  const char* dir = std::getenv("VX_LARGERCUT_DIR");
  if (!dir) GTEST_SKIP() << "only the crash test runs it";
  const std::string d(dir);
  Stop();
  ASSERT_EQ(Start(d + "/source.img:" + d + "/target.img"), 0u);
  const uint64_t archive = Listed(d + "/fat.qbf");
  CBaseObj::m_writeEnable = 1;
  std::vector<uint8_t> b = RestoreBlock(archive, BlockAt(Disk(1), kLargeFat));
  ASSERT_EQ(Act(0, kRestore, b), 0u);
}

// The restore onto the larger partition cut after each of its writes, as a
// power cut leaves it: sfdisk reads the table and sgdisk finds no
// problem, the partition in front stays, and the same restore asked again
// (onto what the cut left in the target's place) finishes: one partition
// there, clean for fsck.fat with every file.
// The target here is an MBR disk, whose table is one sector: a GPT's two
// copies are written one after the other, and a cut between them is the
// table library's to judge, not this restore's.
class LargerRestoreCut : public LargerRestore {
 protected:
  void SetUp() override {
    LargerRestore::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Stop();
    ASSERT_EQ(MakeLargerDisk(target_, false), "");
    StartBoth();
  }

  void CutAndRerun(bool every) {
    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    ASSERT_EQ(Backup(kFat, work_.file("fat.qbf")), 0u);
    Stop();
    const std::string empty = work_.file("empty.img");
    Sh("cp --sparse=always " + Q(target_) + " " + Q(empty));
    const auto child = [&](const std::string& mode, uint64_t at) {
      const std::string command =
          "VX_LARGERCUT_DIR=" + Q(work_.path()) + " LD_PRELOAD=" + Q(vxtest::CrashShimPath()) +
          " VX_CRASH_FILE=" + Q(target_) + " VX_CRASH_BY_NAME=1 VX_CRASH_MODE=" + mode +
          " VX_CRASH_AT=" + std::to_string(at) + " VX_CRASH_REPORT=" + Q(work_.file("writes")) +
          " " + Q(exe) + " --gtest_filter=LargerRestore.ChildRunOfTheCut >/dev/null 2>&1";
      return std::system(command.c_str());
    };
    ASSERT_EQ(child("count", 0), 0);
    const uint64_t total = std::stoull("0" + Sh("cat " + Q(work_.file("writes"))));
    ASSERT_GT(total, 0u);
    for (const int64_t cut : vxtest::CutPoints(total, every)) {
      SCOPED_TRACE("cut after " + std::to_string(cut + 1) + " of " + std::to_string(total));
      Sh("cp --sparse=always " + Q(empty) + " " + Q(target_));
      const int status = child("kill", static_cast<uint64_t>(cut) + 1);
      EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 137) << status;
      ExpectTable();
      EXPECT_EQ(child("count", 0), 0) << "the restore asked again did not finish";
      ExpectTable();
      const std::vector<vxscan::SfPart> table = vxscan::SfdiskDump(target_);
      std::vector<vxscan::SfPart> there;
      for (const vxscan::SfPart& p : table)
        if (p.start > kFront + kFrontSectors && p.start <= kLargeFat + kLargeFatSectors &&
            p.start + p.size > kLargeFat)
          there.push_back(p);
      ASSERT_EQ(there.size(), 1u) << Sh("sfdisk -d " + Q(target_));
      ExpectFat(Window(target_, there[0].start, there[0].size, "v.vol"), "fat.out");
      Sh("rm -rf " + Q(work_.file("fat.out")));
    }
  }
  // The table as the outside tools read it, the partition in front as it was.
  void ExpectTable() {
    int st = 0;
    const std::string dump = Sh("sfdisk -d " + Q(target_), &st);
    EXPECT_EQ(st, 0) << dump;
    ExpectSgdiskClean(target_);
    const std::vector<vxscan::SfPart> table = vxscan::SfdiskParts(dump);
    ASSERT_FALSE(table.empty()) << dump;
    EXPECT_EQ(table[0].start, kFront) << dump;
    EXPECT_EQ(table[0].size, kFrontSectors) << dump;
  }
};

TEST_F(LargerRestoreCut, ACutAtSampledWritesLeavesAValidTableAndTheRestoreAskedAgainFinishes) {
  VX_NEED_CRASH_SHIM();
  CutAndRerun(false);
}
TEST_F(LargerRestoreCut, ACutAtEveryWriteLeavesAValidTableAndTheRestoreAskedAgainFinishes) {
  VX_NEED_CRASH_SHIM();
  CutAndRerun(true);
}

}  // namespace
}  // namespace backuprestore_e2e
