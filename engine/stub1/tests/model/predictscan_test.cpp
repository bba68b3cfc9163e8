// SPDX-License-Identifier: GPL-2.0-or-later
// Archive size predictions of the partitions of a scanned disk image made
// here: a FAT and an NTFS volume holding files, a partition whose content
// no file system claims, and an extended partition with a FAT logical.
// fsck.fat and ntfsinfo count the clusters in use, sfdisk placed the
// partitions; the predictions follow from those counts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/api/actblocks_backup.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"
#include "testsupport/textpattern.h"

namespace predictscan_test {

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

constexpr uint64_t kOverhead = 2097152;
// Sectors: FAT, NTFS, the unclaimed partition, the extended partition and
// its logical FAT (its boot record 63 sectors ahead).
constexpr uint64_t kFat = 2048, kFatSectors = 65536;
constexpr uint64_t kNtfs = kFat + kFatSectors, kNtfsSectors = 65536;
constexpr uint64_t kRaw = kNtfs + kNtfsSectors, kRawSectors = 32768;
constexpr uint64_t kExt = kRaw + kRawSectors, kExtSectors = 40960;
constexpr uint64_t kLogical = kExt + 2048, kLogicalSectors = kExtSectors - 2048;

// The disk image and the outside tools' counts, made once per program.
struct Made {
  std::unique_ptr<vxtest::TempDir> dir;
  std::string image;
  uint64_t fatUsed = 0, logicalUsed = 0, ntfsUsed = 0;
  std::string failure;
};

std::string Run(const std::string& cmd) {
  int st = 0;
  const std::string out = Sh(cmd, &st);
  return st == 0 ? std::string() : cmd + ": " + out;
}

std::string MakeFat(const std::string& file, uint64_t sectors, uint64_t hidden,
                    const std::string& data) {
  return Run("truncate -s " + std::to_string(sectors * 512) + " '" + file +
             "' && mkfs.fat -F 16 -h " + std::to_string(hidden) + " '" + file + "' && mcopy -i '" +
             file + "' '" + data + "' ::DATA.BIN");
}

std::string MakeNtfs(const std::string& file, const std::string& data) {
  std::string cmd = "truncate -s " + std::to_string(kNtfsSectors * 512) + " '" + file + "'";
  cmd += " && mkntfs -F -Q -q -c 4096 -p " + std::to_string(kNtfs) + " -H 255 -S 63 '" + file + "'";
  cmd += " && ntfscp -f '" + file + "' '" + data + "' data.bin";
  return Run(cmd);
}

// fsck.fat: "N/M files, U/C clusters"; the sectors of the used clusters.
uint64_t FatUsedSectors(const std::string& file) {
  const std::string out = Sh("fsck.fat -n -v '" + file + "'");
  vxtest::PatternGroups m, per;
  if (!vxtest::TextPattern("(\\d+)/\\d+ clusters").Finds(out, &m)) return 0;
  if (!vxtest::TextPattern("(\\d+) bytes per cluster").Finds(out, &per)) return 0;
  return std::stoull(m[1]) * std::stoull(per[1]) / 512;
}

// ntfsinfo: the clusters (4 KiB) not free, in sectors.
uint64_t NtfsUsedSectors(const std::string& file) {
  const std::string out = Sh("ntfsinfo -m '" + file + "'");
  vxtest::PatternGroups total, free;
  if (!vxtest::TextPattern("Volume Size in Clusters:?\\s*(\\d+)").Finds(out, &total)) return 0;
  if (!vxtest::TextPattern("Free Clusters:?\\s*(\\d+)").Finds(out, &free)) return 0;
  return (std::stoull(total[1]) - std::stoull(free[1])) * 8;
}

// Copies a volume into the image at that sector.
std::string Put(const std::string& volume, const std::string& image, uint64_t sector) {
  return Run("dd if='" + volume + "' of='" + image + "' bs=1M oflag=seek_bytes seek=" +
             std::to_string(sector * 512) + " conv=notrunc status=none");
}

std::string Layout() {
  const auto entry = [](uint64_t start, uint64_t size, const char* type) {
    return "start=" + std::to_string(start) + ",size=" + std::to_string(size) + ",type=" + type +
           "\\n";
  };
  return entry(kFat, kFatSectors, "6") + entry(kNtfs, kNtfsSectors, "7") +
         entry(kRaw, kRawSectors, "83") + entry(kExt, kExtSectors, "5") +
         entry(kLogical, kLogicalSectors, "6");
}

void MakeImage(Made& m) {
  m.dir = std::make_unique<vxtest::TempDir>();
  m.image = m.dir->file("disk.img");
  const std::string data = m.dir->file("data.bin"), fat = m.dir->file("fat"),
                    logical = m.dir->file("logical"), ntfs = m.dir->file("ntfs"),
                    raw = m.dir->file("raw");
  if (!vxtest::WriteFileBytes(data, std::string(300'000, 'x'))) m.failure = "no data file";
  for (const std::string& step : {
           Run("truncate -s " + std::to_string((kExt + kExtSectors + 2048) * 512) + " '" + m.image +
               "' && printf '" + Layout() + "' | sfdisk -q '" + m.image + "'"),
           MakeFat(fat, kFatSectors, kFat, data),
           MakeFat(logical, kLogicalSectors, kLogical, data),
           MakeNtfs(ntfs, data),
           Put(fat, m.image, kFat),
           Put(ntfs, m.image, kNtfs),
           Put(logical, m.image, kLogical),
           // Bytes no file system claims.
           Run("head -c " + std::to_string(kRawSectors * 512) + " /dev/urandom > '" + raw + "'"),
           Put(raw, m.image, kRaw),
       })
    if (m.failure.empty() && !step.empty()) m.failure = step;
  m.fatUsed = FatUsedSectors(fat);
  m.logicalUsed = FatUsedSectors(logical);
  m.ntfsUsed = NtfsUsedSectors(ntfs);
}

class PredictScan : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mkntfs", "ntfscp", "ntfsinfo"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
    static Made made;
    if (!made.dir) MakeImage(made);
    ASSERT_EQ(made.failure, "");
    fatUsed_ = made.fatUsed;
    logicalUsed_ = made.logicalUsed;
    ntfsUsed_ = made.ntfsUsed;
    ASSERT_GT(fatUsed_, 0u);
    ASSERT_GT(logicalUsed_, 0u);
    ASSERT_GT(ntfsUsed_, 0u);
    // The scan only reads, and fails the test on any write.
    Scan({made.image});
    ASSERT_NE(Disk(0), nullptr);
    fat_ = Disk(0)->GetPartByStart(kFat);
    ntfs_ = Disk(0)->GetPartByStart(kNtfs);
    raw_ = Disk(0)->GetPartByStart(kRaw);
    ext_ = Disk(0)->GetExtended();
    ASSERT_TRUE(fat_ && ntfs_ && raw_ && ext_);
  }

  uint64_t fatUsed_ = 0, logicalUsed_ = 0, ntfsUsed_ = 0;
  CPartition* fat_ = nullptr;
  CPartition* ntfs_ = nullptr;
  CPartition* raw_ = nullptr;
  CExtendedPartition* ext_ = nullptr;
};

TEST_F(PredictScan, EachVolumeIsPredictedFromItsOwnUsedClusters) {
  EXPECT_EQ(fat_->GetUsedSize(), fatUsed_);
  EXPECT_EQ(ntfs_->GetUsedSize(), ntfsUsed_);
  EXPECT_EQ(fat_->GetPredictType(), PREDICT_SAMPLED_TRIAL);
  EXPECT_EQ(ntfs_->GetPredictType(), PREDICT_SAMPLED_TRIAL);
  EXPECT_EQ(raw_->GetPredictType(), PREDICT_FIXED_RATIO);

  EXPECT_EQ(fat_->ArcPredictArchiveSize(5, PREDICT_USED_SIZE, nullptr), fatUsed_ * 512 + kOverhead);
  EXPECT_EQ(ntfs_->ArcPredictArchiveSize(8, PREDICT_FIXED_RATIO, nullptr),
            ntfsUsed_ * 590 / 1000 * 512 + kOverhead);
  // The unclaimed partition is archived whole: 32,768 sectors at 70 %.
  EXPECT_EQ(raw_->ArcPredictArchiveSize(2, PREDICT_USED_SIZE, nullptr), 22'937u * 512 + kOverhead);
  EXPECT_EQ(raw_->ArcPredictArchiveSize(0, PREDICT_SAMPLED_TRIAL, nullptr),
            kRawSectors * 512 + kOverhead);
  // The trial backs the volume up into the null archive: a fresh file
  // system's records compress well below their size.
  const uint64_t trial = ntfs_->ArcPredictArchiveSize(6, PREDICT_SAMPLED_TRIAL, nullptr);
  EXPECT_LT(trial, ntfsUsed_ * 512 + kOverhead);
  EXPECT_GT(trial, kOverhead);
}

TEST_F(PredictScan, TheBackupSizeOfTheExtendedPartitionIsItsLogicals) {
  _BACKUP_INFO info{};
  info.compression = 1;
  info.predictType = PREDICT_FIXED_RATIO;
  EXPECT_EQ(ext_->GetBackupSizeBytes(&info), logicalUsed_ * 900 / 1000 * 512 + kOverhead);
  EXPECT_EQ(ext_->GetBackupSizeBytes(nullptr), kExtSectors * 512);
  info.flags = BACKUP_ONE_TO_ONE;
  EXPECT_EQ(raw_->GetBackupSizeBytes(&info), kRawSectors * 512);
  EXPECT_EQ(fat_->GetBackupSizeBytes(&info), kFatSectors * 512);
}

}  // namespace

}  // namespace predictscan_test
