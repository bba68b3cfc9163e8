// SPDX-License-Identifier: GPL-2.0-or-later
// Restores onto partitions smaller than the archived volume, as the host
// drives them: a step records the restore (272) and its apply performs
// it. What the used data fits into is restored whole, judged by the file
// systems' own checkers; what it cannot fit into is refused while the
// step is recorded, and the disk is left as it was.
#include "engine/stub1/tests/arc/backuprestore_fixture.h"

namespace backuprestore_e2e {
namespace {

// The target disk of this file, each partition boxed in by its
// neighbours and the disk's end so that none has room beside it: a 2 MiB
// partition neither volume fits into, a 20 MiB one for the 48 MiB NTFS
// volume (3.2 MB used) and a 36 MiB one for the 40 MiB FAT32 volume.
constexpr uint64_t kTiny = 2048, kTinySectors = 4096;
constexpr uint64_t kSmallNtfs = 6144, kSmallNtfsSectors = 40960;
constexpr uint64_t kSmallFat = 47104, kSmallFatSectors = 73728;
// The backup table's 33 sectors follow the last partition.
constexpr uint64_t kSmallerDiskSectors = kSmallFat + kSmallFatSectors + 33;

std::string MakeSmallerDisk(const std::string& image) {
  const std::string basic = ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n";
  auto part = [&](uint64_t start, uint64_t size) {
    return "start=" + std::to_string(start) + ", size=" + std::to_string(size) + basic;
  };
  int st = 0;
  const std::string out =
      Sh("rm -f " + Q(image) + " && truncate -s " + std::to_string(kSmallerDiskSectors * 512) +
             " " + Q(image) + " && printf 'label: gpt\\n" + part(kTiny, kTinySectors) +
             part(kSmallNtfs, kSmallNtfsSectors) + part(kSmallFat, kSmallFatSectors) +
             "' | sfdisk -q --no-reread --no-tell-kernel " + Q(image),
         &st);
  return st ? "sfdisk: " + out : "";
}

class SmallerRestore : public BackupRestoreE2e {
 protected:
  void SetUp() override {
    BackupRestoreE2e::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Stop();
    ASSERT_EQ(MakeSmallerDisk(target_), "");
    StartBoth();
  }
};

struct SmallerCase {
  const char* what;
  uint64_t source, target, targetSectors;
  bool ntfs;
};

// Each volume restored onto a partition that holds its used data but not
// its size: the recording and the apply answer 0, the table is clean for
// sgdisk and the volume for its checker, every file is the source's.
TEST_F(SmallerRestore, AVolumeRestoresOntoAPartitionThatHoldsItsUsedData) {
  const SmallerCase cases[] = {
      {"NTFS 48 MiB onto 20 MiB", kNtfs, kSmallNtfs, kSmallNtfsSectors, true},
      {"FAT32 40 MiB onto 36 MiB", kFat, kSmallFat, kSmallFatSectors, false},
  };
  for (const SmallerCase& c : cases) {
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
  for (const SmallerCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The restored partition as sfdisk reads it, inside the place it took.
    auto made = std::find_if(table.begin(), table.end(), [&](const vxscan::SfPart& p) {
      return p.start >= c.target && p.start < c.target + c.targetSectors;
    });
    ASSERT_NE(made, table.end());
    EXPECT_LE(made->start + made->size, c.target + c.targetSectors);
    const std::string volume = Window(target_, made->start, made->size, "v.vol");
    if (c.ntfs) {
      ExpectNtfs(volume, files_ + "/files");
    } else {
      ExpectFat(volume, "fat.out");
    }
  }
}

// Onto a partition smaller than the used data the recording itself
// answers the lack of room: nothing is applied, and the target disk is
// byte for byte what it was.
TEST_F(SmallerRestore, AVolumeThatCannotFitIsRefusedWhileRecordedAndNothingIsWritten) {
  const std::string before = Digest(target_);
  for (const uint64_t source : {kNtfs, kFat}) {
    SCOPED_TRACE(source);
    const std::string path = work_.file(std::to_string(source) + ".qbf");
    ASSERT_EQ(Backup(source, path), 0u);
    uint32_t recorded = 0;
    const uint32_t rc = RecordAndApply(path, kTiny, &recorded);
    EXPECT_NE(recorded, 0u) << "the recording accepted a restore that cannot fit";
    EXPECT_EQ(rc, recorded);
  }
  Stop();
  EXPECT_EQ(Digest(target_), before);
}

}  // namespace
}  // namespace backuprestore_e2e
