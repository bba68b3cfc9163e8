// SPDX-License-Identifier: GPL-2.0-or-later
// Restores onto partitions larger than the archived volume, without a
// requested size or start, as the host drives them (272 recorded in a
// step and applied): the partition is made again where the target
// partition stood, not at the start of the free block its deletion
// leaves, and not moved onto another grid. sfdisk reads the starts and
// the file systems' own checkers the volumes.
#include "engine/stub1/tests/arc/backuprestore_fixture.h"

namespace backuprestore_e2e {
namespace {

// The target disk of this file: a small partition at the front, then a
// gap and a partition larger than the NTFS volume at a start off the
// MiB grid (sector 40 of a MiB, as a Mac's disks have them), then another
// gap and a partition larger than the FAT32 volume on the MiB grid.
constexpr uint64_t kFront = 2048, kFrontSectors = 4096;
constexpr uint64_t kLargeNtfs = 20520, kLargeNtfsSectors = 110000;
constexpr uint64_t kLargeFat = 151552, kLargeFatSectors = 100000;

std::string MakeLargerDisk(const std::string& image) {
  const std::string basic = ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n";
  auto part = [&](uint64_t start, uint64_t size) {
    return "start=" + std::to_string(start) + ", size=" + std::to_string(size) + basic;
  };
  int st = 0;
  const std::string out =
      Sh("rm -f " + Q(image) + " && truncate -s 128M " + Q(image) + " && printf 'label: gpt\\n" +
             part(kFront, kFrontSectors) + part(kLargeNtfs, kLargeNtfsSectors) +
             part(kLargeFat, kLargeFatSectors) + "' | sfdisk -q --no-reread --no-tell-kernel " +
             Q(image),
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

}  // namespace
}  // namespace backuprestore_e2e
