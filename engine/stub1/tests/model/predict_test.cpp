// SPDX-License-Identifier: GPL-2.0-or-later
// The predicted size of a partition's archive over a hand-built model: the
// used size, the fixed ratio of each compression level, the whole size of
// a partition copied one-to-one, the sums of an extended partition, the
// choice of method, and the trial backup into a null archive, run by a
// partition whose backup writes real blocks into the archive's container.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/base/progressrwstat.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/tests/model_fixture.h"
#include "polder/cnafile.h"
#include "polder/tests/archive_support.h"

namespace predict_test {

namespace {

using vxtest::ModelTest;

constexpr uint64_t kOverhead = 2097152;
constexpr uint64_t kStart = 2048;

// A partition whose own backup stands in for the file-system-aware fill:
// it creates the null archive's container as the backup does and writes a
// first block and one block per sampled run (at most kRuns), each of one
// 2 MiB run, counting each run's source bytes as the fill does.
class TrialPart : public CPartition {
 public:
  static constexpr uint32_t kRuns = 1;
  static constexpr uint32_t kRunSectors = 4096;

  TrialPart() : CPartition(OBJ_TYPE_BASIC_VOLUME) {}

  JRV_STATUS ArcBackup(CNewArchive* arc, CNewArchive* base, float from, float to) override {
    ++calls;
    seenBase = base;
    range = {from, to};
    writingDuringTrial = CBaseObj::IsWriteEnable();
    const _BACKUP_INFO* info = arc->GetBackupInfo();
    if (!info) return JRV_E_BAD_PARAMETER;
    blockLength = info->length;
    path = reinterpret_cast<const char*>(info) + sizeof(_BACKUP_INFO);
    isNull = arc->IsNULL();
    level = arc->GetCompressLevel();
    sampleRuns = arc->GetPredictBlocksCount();
    polder::imgref_* ref = arc->CreateCommonRef2(GetStubMan(), nullptr, "", path.c_str(), 6);
    if (!ref || !arc->SetArchiveRef(ref)) return JRV_E_NO_MEMORY;
    std::free(ref);
    polder::archprms_ p{};
    arc->FillContainerParams(&p);
    p.PartSectors = 0xFFFFFFFFu;
    p.Method = static_cast<uint8_t>(level);
    archtest::HeaderShape shape;
    shape.bufSectors = kRunSectors;
    const archtest::Bytes header = archtest::MakeHeader(shape);
    JRV_STATUS rc = arc->CreateArchive(&p, reinterpret_cast<const polder::IMGHDR*>(header.data()),
                                       nullptr, nullptr, nullptr);
    if (rc != JRV_OK) return rc;
    const uint32_t runs = sampleRuns < kRuns ? sampleRuns : kRuns;
    for (uint32_t i = 0; i <= runs && rc == JRV_OK; ++i) {
      rc = WriteRun(arc, i);
      if (i > 0) arc->IncrementPredictSize(CArchive::kPredictRunBytes);
    }
    fileBytes = arc->GetFile() ? arc->GetFile()->GetFileSize() : 0;
    readBytes = arc->GetPredictSize();
    return rc;
  }

  // What the container kept of what the trial read.
  double Ratio() const { return static_cast<double>(fileBytes) / static_cast<double>(readBytes); }

  bool randomData = false;
  int calls = 0;
  CNewArchive* seenBase = nullptr;
  std::pair<float, float> range{};
  int writingDuringTrial = -1;
  uint32_t blockLength = 0;
  std::string path;
  bool isNull = false;
  uint32_t level = 0;
  uint32_t sampleRuns = 0;
  uint64_t fileBytes = 0;
  uint64_t readBytes = 0;

 private:
  JRV_STATUS WriteRun(CNewArchive* arc, uint32_t run) {
    std::vector<uint8_t> data(kRunSectors * 512, 0);
    uint32_t x = 2463534242u ^ run;
    for (size_t j = 0; randomData && j < data.size(); ++j) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      data[j] = static_cast<uint8_t>(x);
    }
    polder::imgblk_ block{};
    block.clusters = kRunSectors;
    block.cluster_sectors = 1;
    block.start_sct = uint64_t{run} * kRunSectors;
    block.kind_flags = polder::kBlkCompressed;
    _PROGRESS_RW_STATISTIC stat{};
    return arc->SequenceWriteBlock(&block, nullptr, data.data(), &stat, nullptr);
  }
};

class Predict : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    savedWrite_ = CBaseObj::m_writeEnable;
    savedLock_ = CBaseObj::m_lockEnable;
    disk_ = AddDisk(0);
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = savedWrite_;
    CBaseObj::m_lockEnable = savedLock_;
    ModelTest::TearDown();
  }

  static void Facts(CPartition* part, uint8_t fsType, uint64_t used, bool formatted = true) {
    PartFsFacts facts;
    facts.fsType = fsType;
    facts.formatted = formatted;
    facts.usedSize = used;
    part->SetFsFacts(facts);
  }
  // A formatted primary partition of `sectors` with `used` of them in use.
  CPartition* Volume(uint8_t fsType, uint64_t used, uint64_t sectors = 2'000'000,
                     uint8_t type = 0x07) {
    CPartition* part = AddPrimary(disk_, type, kStart, kStart + sectors - 1);
    Facts(part, fsType, used);
    return part;
  }
  TrialPart* Trial(uint64_t used, uint64_t sectors = 2'000'000) {
    auto* part = new TrialPart;
    Make(part, disk_, 0x07, kStart, kStart + sectors - 1, PART_FLAG_PRIMARY | vxtest::kNoSlotBits);
    EXPECT_EQ(disk_->AppendPartition(part), 0u);
    Facts(part, FS_NTFS, used);
    return part;
  }

  CDisk* disk_ = nullptr;
  int savedWrite_ = 0;
  int savedLock_ = 0;
};

TEST_F(Predict, TheFixedRatioLeavesTheLevelsShareOfTheUsedSectors) {
  struct Case {
    uint8_t level;
    uint64_t used;
    uint64_t sectors;  // the estimate before the overhead
  };
  const Case cases[] = {
      {1, 1'000'000, 900'000},
      {2, 1'000'001, 700'000},  // the last sector's 0.7 is dropped
      {3, 1'000'000, 680'000},
      {4, 1'000'000, 660'000},
      {5, 1'000'000, 640'000},
      {6, 1'000'000, 620'000},
      {7, 1'000'000, 600'000},  // between 62 % and 59 %, not a tenth of that
      {8, 1'000'000, 590'000},
      {9, 1'000'000, 580'000},
      {10, 1'000'000, 800'000},
      {1, 999, 899},      // 899.1 truncated
      {3, 1'999, 1'359},  // 680 + 679.32 truncated
      {6, 1, 0},
      {2, 0, 0},
      {11, 1'000, 1'000},  // a level past the table compresses nothing
      {255, 5, 5},
  };
  for (const Case& c : cases) {
    CPartition* part = Volume(FS_NTFS, c.used);
    EXPECT_EQ(part->ArcPredictArchiveSize(c.level, PREDICT_FIXED_RATIO, nullptr),
              c.sectors * 512 + kOverhead)
        << "level " << int(c.level) << ", used " << c.used;
  }
}

TEST_F(Predict, LevelZeroAndTheUsedSizeTypeTakeTheUsedSizeWholeAndRunNoTrial) {
  struct Case {
    uint8_t level, type;
  };
  const Case cases[] = {{0, PREDICT_USED_SIZE},
                        {0, PREDICT_FIXED_RATIO},
                        {0, PREDICT_SAMPLED_TRIAL},
                        {0, 4},
                        {0, 0xFF},
                        {1, PREDICT_USED_SIZE},
                        {5, PREDICT_USED_SIZE},
                        {9, PREDICT_USED_SIZE}};
  TrialPart* part = Trial(123'457);
  for (const Case& c : cases)
    EXPECT_EQ(part->ArcPredictArchiveSize(c.level, c.type, nullptr), 123'457u * 512 + kOverhead)
        << "level " << int(c.level) << ", type " << int(c.type);
  EXPECT_EQ(part->calls, 0);
}

TEST_F(Predict, APartitionCopiedOneToOneIsMeasuredWholeAtTheFixedRatio) {
  // No file system: the backup copies every sector, whatever was asked.
  auto* raw = new TrialPart;
  Make(raw, disk_, 0x83, kStart, kStart + 20'480 - 1, PART_FLAG_PRIMARY | vxtest::kNoSlotBits);
  ASSERT_EQ(disk_->AppendPartition(raw), 0u);
  Facts(raw, FS_EXT4, 100, false);
  ASSERT_TRUE(raw->IsProcessOneToOne(true));
  for (uint8_t type : {uint8_t{PREDICT_USED_SIZE}, uint8_t{PREDICT_SAMPLED_TRIAL}, uint8_t{9}}) {
    EXPECT_EQ(raw->ArcPredictArchiveSize(2, type, nullptr), 14'336u * 512 + kOverhead);
    EXPECT_EQ(raw->ArcPredictArchiveSize(0, type, nullptr), 20'480u * 512 + kOverhead);
  }
  EXPECT_EQ(raw->calls, 0);
}

TEST_F(Predict, ALargePartitionKeepsItsSizesIn64Bits) {
  // 2^34 + 3 used sectors: past 32 bits in sectors, and in bytes at 4 KiB.
  CDisk* big = AddDisk(1, DISK_STYLE_GPT, -1, 1ull << 36);
  struct Case {
    uint32_t sectorBytes;
    uint8_t level, type;
    uint64_t bytes;  // worked out by hand
  };
  const Case cases[] = {
      {512, 2, PREDICT_FIXED_RATIO, 6'157'267'213'312},  // 12,025,908,430 sectors
      {512, 2, PREDICT_USED_SIZE, 8'796'095'120'896},
      {4096, 9, PREDICT_FIXED_RATIO, 40'813'873'725'440},  // 9,964,324,128 sectors
      {4096, 0, PREDICT_SAMPLED_TRIAL, 70'368'746'287'104},
  };
  for (const Case& c : cases) {
    dprms_ p{};
    big->GetDiskParams(&p);
    p.blockSize = c.sectorBytes;
    big->SetDiskParams(p);
    CPartition* part = AddPrimary(big, 0x07, kStart, kStart + (1ull << 35) - 1);
    Facts(part, FS_NTFS, (1ull << 34) + 3);
    EXPECT_EQ(part->ArcPredictArchiveSize(c.level, c.type, nullptr), c.bytes)
        << c.sectorBytes << " bytes a sector, level " << int(c.level);
  }
}

TEST_F(Predict, TheTrialSuitsTheFileSystemsABackupReadsByCluster) {
  struct Case {
    uint8_t partType, fsType;
    bool formatted;
    uint8_t want;
  };
  const Case cases[] = {
      {0x07, FS_NTFS, true, PREDICT_SAMPLED_TRIAL},
      {0x06, FS_FAT16, true, PREDICT_SAMPLED_TRIAL},
      {0x0B, FS_FAT32, true, PREDICT_SAMPLED_TRIAL},
      {0xAF, FS_HFSPLUS, true, PREDICT_SAMPLED_TRIAL},
      {0xBC, FS_EXT4, true, PREDICT_SAMPLED_TRIAL},  // the hidden backup partition
      {0x83, FS_EXT4, true, PREDICT_FIXED_RATIO},
      {0x07, FS_EXFAT, true, PREDICT_FIXED_RATIO},
      {0x06, FS_FAT16, false, PREDICT_FIXED_RATIO},  // no file system found
  };
  for (const Case& c : cases) {
    CPartition* part = AddPrimary(disk_, c.partType, kStart, kStart + 99'999);
    Facts(part, c.fsType, 10, c.formatted);
    EXPECT_EQ(part->GetPredictType(), c.want)
        << "type " << std::hex << int(c.partType) << ", file system " << int(c.fsType);
  }
}

TEST_F(Predict, TheBackupParametersChooseTheLevelAndTheMethod) {
  CPartition* ntfs = Volume(FS_NTFS, 1'000'000);
  CPartition* ext = AddPrimary(disk_, 0x83, 2'100'000, 2'100'000 + 49'999);
  Facts(ext, FS_EXT4, 10'000);
  _BACKUP_INFO info{};
  EXPECT_EQ(ntfs->GetBackupSizeBytes(nullptr), 2'000'000u * 512);
  info.flags = BACKUP_ONE_TO_ONE;
  info.compression = 2;
  EXPECT_EQ(ntfs->GetBackupSizeBytes(&info), 2'000'000u * 512);

  info.flags = 0;
  info.compression = 0x302;  // only the low byte is the level
  info.predictType = PREDICT_FIXED_RATIO;
  EXPECT_EQ(ntfs->GetBackupSizeBytes(&info), 700'000u * 512 + kOverhead);
  info.predictType = PREDICT_USED_SIZE;
  EXPECT_EQ(ntfs->GetBackupSizeBytes(&info), 1'000'000u * 512 + kOverhead);
  // No type given: the partition's own, the fixed ratio for ext4.
  info.predictType = 0;
  EXPECT_EQ(ext->GetBackupSizeBytes(&info), 7'000u * 512 + kOverhead);
}

TEST_F(Predict, AnExtendedPartitionAddsUpItsLogicals) {
  CExtendedPartition* ext = AddExtended(disk_, 100'000, 499'999);
  CPartition* first = AddLogical(ext, disk_, 0x07, 100'063, 199'999);
  AddLogical(ext, disk_, 0, 200'000, 299'999, true);
  CPartition* second = AddLogical(ext, disk_, 0x06, 300'063, 499'999);
  Facts(first, FS_NTFS, 30'000);
  Facts(second, FS_FAT16, 2'000);
  // Type 0 is the fixed ratio for each; the free block adds nothing.
  EXPECT_EQ(ext->ArcPredictArchiveSize(2, 0, nullptr), (21'000u + 1'400u) * 512 + 2 * kOverhead);
  EXPECT_EQ(ext->ArcPredictArchiveSize(5, PREDICT_USED_SIZE, nullptr),
            (30'000u + 2'000u) * 512 + 2 * kOverhead);

  _BACKUP_INFO info{};
  EXPECT_EQ(ext->GetBackupSizeBytes(nullptr), 400'000u * 512);
  info.flags = BACKUP_ONE_TO_ONE;
  EXPECT_EQ(ext->GetBackupSizeBytes(&info), 400'000u * 512);
  info.flags = 0;
  info.compression = 10;
  info.predictType = PREDICT_FIXED_RATIO;
  EXPECT_EQ(ext->GetBackupSizeBytes(&info), (24'000u + 1'600u) * 512 + 2 * kOverhead);
}

TEST_F(Predict, TheTrialCompressesASampleIntoANullArchiveWithWritingOff) {
  struct Case {
    uint8_t type;
    bool randomData;
    uint32_t runs;  // the sampled runs the archive is told
  };
  const Case cases[] = {
      {PREDICT_SAMPLED_TRIAL, false, 10},
      {PREDICT_SAMPLED_TRIAL, true, 10},
      {4, true, 0xFFFFFFFFu},
      {0xFF, false, 0xFFFFFFFFu},
  };
  CNewArchive base(man_);
  for (const Case& c : cases) {
    TrialPart* part = Trial(1'000'000);
    part->randomData = c.randomData;
    CBaseObj::m_writeEnable = 1;
    const int lock = CBaseObj::m_lockEnable;
    const uint64_t size = part->ArcPredictArchiveSize(6, c.type, &base);
    SCOPED_TRACE("type " + std::to_string(c.type) + (c.randomData ? ", random" : ", zeros"));

    ASSERT_EQ(part->calls, 1);
    EXPECT_EQ(part->writingDuringTrial, 0);
    EXPECT_EQ(CBaseObj::m_writeEnable, 1);
    EXPECT_EQ(CBaseObj::m_lockEnable, lock);
    EXPECT_TRUE(part->isNull);
    EXPECT_EQ(part->path, "/dev/null");
    EXPECT_EQ(part->blockLength, 3'975u + 9u);
    EXPECT_EQ(part->level, 6u);
    EXPECT_EQ(part->sampleRuns, c.runs);
    EXPECT_EQ(part->seenBase, &base);
    EXPECT_EQ(part->range, std::make_pair(0.0f, 100.0f));
    // Two runs read: the first block and one sample.
    EXPECT_EQ(part->readBytes, 2 * CArchive::kPredictRunBytes);
    if (c.randomData) {
      EXPECT_GT(part->Ratio(), 0.99);
      EXPECT_LT(part->Ratio(), 1.05);
    } else {
      EXPECT_LT(part->Ratio(), 0.05);
    }
    EXPECT_EQ(size, static_cast<uint64_t>(part->Ratio() * 1'000'000.0) * 512 + kOverhead);
  }
}

TEST_F(Predict, TheTrialBackupCompressesWhatThePartitionHolds) {
  // The partition backs itself up into the null archive: its empty
  // sectors shrink, so the estimate falls below the data, never below the
  // container's own overhead.
  CPartition* part = Volume(FS_NTFS, 654'321);
  CBaseObj::m_writeEnable = 0;
  const uint64_t size = part->ArcPredictArchiveSize(5, PREDICT_SAMPLED_TRIAL, nullptr);
  EXPECT_LT(size, 654'321u * 512 + kOverhead);
  EXPECT_GE(size, kOverhead);
  EXPECT_EQ(CBaseObj::m_writeEnable, 0);
}

TEST_F(Predict, WithoutAManagerNoTrialRunsAndTheWholePartitionCounts) {
  TrialPart* part = Trial(10'000, 300'000);
  part->SetStubMan(nullptr);
  EXPECT_EQ(part->ArcPredictArchiveSize(5, PREDICT_SAMPLED_TRIAL, nullptr),
            300'000u * 512 + kOverhead);
  EXPECT_EQ(part->calls, 0);
}

}  // namespace

}  // namespace predict_test
