// SPDX-License-Identifier: GPL-2.0-or-later
// Partition operations over a scanned disk: the cluster map, the
// defragmentation requests, the file-system conversion in both modes,
// marking a partition unformatted, the dependences of a partition without
// Windows and the boot status file. The disk is an MBR disk with a FAT32
// volume, a partition without a file system and an HFS+ volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/omvl/clustermap.h"
#include "engine/stub1/model/part/partbas.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"

namespace partops_test {

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

constexpr uint64_t kFat = 2048, kRaw = 2048 + 131072, kHfs = 2048 + 2 * 131072, kSize = 131072;

class PartOps : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!vxscan::Have("mkfs.fat")) VX_MISSING() << "mkfs.fat missing";
    image_ = Image("ops.img", 224ull << 20);
    int st = 0;
    const std::string out =
        Sh("printf 'start=2048,size=131072,type=c\\nstart=133120,size=131072,type=7\\n"
           "start=264192,size=131072,type=af\\n' | sfdisk -q '" +
               image_ + "' && mkfs.fat -F 32 -n VXFAT --offset 2048 '" + image_ + "' 65536",
           &st);
    ASSERT_EQ(st, 0) << out;
    ASSERT_EQ(vxscan::FormatHfs(image_, kHfs, kSize, u"Mac"), 0u);
    sum_ = vxtest::FileDigest(image_);
    fatSum_ = RegionSum(0, kFat + kSize);
    Scan({image_});
    ASSERT_NE(Disk(0), nullptr);
    fat_ = Disk(0)->GetPartByStart(kFat);
    raw_ = Disk(0)->GetPartByStart(kRaw);
    hfs_ = Disk(0)->GetPartByStart(kHfs);
    ASSERT_TRUE(fat_ && raw_ && hfs_);
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  // A cluster-map buffer of `bytes` bytes asking for n elements.
  static std::vector<uint8_t> MapBuffer(uint64_t bytes, uint32_t n) {
    std::vector<uint8_t> b(std::max<uint64_t>(bytes, sizeof(_GET_CLUSTERS_MAP)), 0xEE);
    auto* m = reinterpret_cast<_GET_CLUSTERS_MAP*>(b.data());
    m->bufferSize = bytes;
    m->wanted = n;
    return b;
  }

  // The checksum of sectors [first, first + count) of the image.
  std::string RegionSum(uint64_t first, uint64_t count) {
    const std::string region = image_ + ".region";
    EXPECT_TRUE(vxtest::ExtractRange(image_, first * 512, count * 512, region));
    std::string sum = vxtest::FileDigest(region);
    Sh("rm -f '" + region + "'");
    return sum;
  }

  std::string image_, sum_, fatSum_;
  CPartition* fat_ = nullptr;
  CPartition* raw_ = nullptr;
  CPartition* hfs_ = nullptr;
};

TEST_F(PartOps, TheClusterMapAsksForRoomAndDrawsTheUsedClusters) {
  const struct {
    uint64_t bufferSize;
    uint32_t n;
    uint64_t needed;
  } small[] = {{0, 10, 44}, {43, 10, 44}, {0, 0, 40}, {30, 0, 40}};
  for (const auto& c : small) {
    auto b = MapBuffer(c.bufferSize, c.n);
    auto* m = reinterpret_cast<_GET_CLUSTERS_MAP*>(b.data());
    EXPECT_EQ(fat_->GetClustersMap(m), JRV_E_PARAM_TOO_SMALL) << c.bufferSize << " " << c.n;
    EXPECT_EQ(uint64_t(m->bufferSize), c.needed);
  }
  auto b = MapBuffer(44, 10);
  auto* m = reinterpret_cast<_GET_CLUSTERS_MAP*>(b.data());
  ASSERT_EQ(fat_->GetClustersMap(m), JRV_OK);
  EXPECT_EQ(uint64_t(m->elements), 10u);
  EXPECT_EQ(uint64_t(m->mapSize), 24u);
  // A new FAT32 volume uses its first clusters (the root folder) only.
  packed_map_const map(kPictureStates, 10, b.data() + sizeof(_GET_CLUSTERS_MAP));
  EXPECT_NE(map.unpack_element(0), ELEM_FREE);
  for (uint64_t i = 1; i < 10; ++i) EXPECT_EQ(map.unpack_element(i), ELEM_FREE) << i;

  EXPECT_EQ(fat_->GetClustersMap(nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(raw_->GetClustersMap(m), JRV_E_UNKNOWN_FS_TYPE);
  EXPECT_EQ(raw_->GetClustersMap(nullptr), JRV_E_UNKNOWN_FS_TYPE);
}

TEST_F(PartOps, DefragmentationRequestsTouchOnlyWhatTheyMay) {
  _DEFRAGMENT_PARAMS request{};
  EXPECT_EQ(fat_->Defragment(nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(raw_->Defragment(&request), JRV_OK);
  EXPECT_EQ(hfs_->Defragment(&request), JRV_E_NOT_SUPPORTED);
  // Recorded: nothing is done.
  EXPECT_EQ(fat_->Defragment(&request), JRV_OK);
  request.flags = DEFRAG_MFT_ONLY;
  EXPECT_EQ(fat_->Defragment(&request), JRV_OK);
  _COMPACT_MFT_PARAMS compact{};
  compact.options = 3;
  EXPECT_EQ(fat_->CompactMFT(&compact), JRV_OK);
  EXPECT_EQ(fat_->GetLockCount(), 0u);
  // Applied to a new volume, nothing is fragmented and nothing moves (the
  // host, told only of a fragmented volume, is not asked); every loan is
  // ended.
  CBaseObj::m_writeEnable = 1;
  request.flags = DEFRAG_SORT_TIME_ASCENDING | DEFRAG_SORT_DIRS_FIRST | DEFRAG_QUIET;
  EXPECT_EQ(fat_->Defragment(&request), JRV_OK);
  EXPECT_EQ(fat_->GetLockCount(), 0u);
  EXPECT_EQ(fat_->GetVolumeRWBlockRefsNumber(), 0u);
  EXPECT_EQ(fat_->CompactMFT(&compact), JRV_OK);  // not NTFS
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(vxtest::FileDigest(image_), sum_);
}

TEST_F(PartOps, AConversionIsRecordedAndAFailedOneKeepsTheVolumeAsItIs) {
  auto request = std::make_unique<_PARTITION_INFO>();
  request->FSType = fat_->CachedInfo().FSType;
  request->ClusterSize = fat_->CachedInfo().ClusterSize;
  EXPECT_EQ(fat_->ConvertFileSystem(request.get(), nullptr), JRV_OK);
  EXPECT_EQ(fat_->GetFSType(), uint32_t(FS_FAT32));

  // Applied: the library does not make a FAT narrower; the model keeps
  // the FAT32 volume.
  CBaseObj::m_writeEnable = 1;
  for (auto* g : guards_) g->failWrites = false;
  request->FSType = FS_FAT16;
  request->ClusterSize = 8;
  EXPECT_NE(fat_->ConvertFileSystem(request.get(), nullptr), JRV_OK);
  EXPECT_EQ(fat_->GetFSType(), uint32_t(FS_FAT32));
  EXPECT_EQ(fat_->GetFileSystem()->Record().FSType, FS_FAT32);
  EXPECT_EQ(fat_->GetLockCount(), 0u);
  EXPECT_EQ(fat_->GetVolumeRWBlockRefsNumber(), 0u);
  EXPECT_EQ(fat_->GetType(), 0x0C);
  CBaseObj::m_writeEnable = 0;

  // Recorded: a FAT volume without Windows may become NTFS; the model
  // takes the new type and the table type follows.
  request->FSType = FS_NTFS;
  EXPECT_EQ(fat_->ConvertFileSystem(request.get(), nullptr), JRV_OK);
  EXPECT_EQ(fat_->GetFSType(), uint32_t(FS_NTFS));
  EXPECT_EQ(uint32_t(fat_->CachedInfo().ClusterSize), 8u);
  EXPECT_EQ(fat_->GetType(), 0x07);
  // A partition without a file system skips the Windows checks.
  request->FSType = FS_FAT32;
  request->ClusterSize = 4;
  EXPECT_EQ(raw_->ConvertFileSystem(request.get(), nullptr), JRV_OK);
  EXPECT_EQ(raw_->GetFSType(), uint32_t(FS_FAT32));
  EXPECT_EQ(fat_->ConvertFileSystem(nullptr, nullptr), JRV_E_BAD_PARAMETER);
  Close();
  // The FAT volume and the table are as they were (the library's scratch
  // file was made, and removed, on another volume).
  EXPECT_EQ(RegionSum(0, kFat + kSize), fatSum_);
}

TEST_F(PartOps, AnUnformattedPartitionHasTypeSixAndNoFileSystem) {
  ASSERT_TRUE(fat_->IsFormatted());
  fat_->MarkUnformatted();
  EXPECT_FALSE(fat_->IsFormatted());
  EXPECT_EQ(fat_->GetType(), 6);
  ASSERT_NE(fat_->GetFileSystem(), nullptr);
  EXPECT_EQ(uint64_t(fat_->GetFileSystem()->Record().stateFlags) & PINFO_FORMATTED, 0u);
  Close();
  EXPECT_EQ(vxtest::FileDigest(image_), sum_);
}

TEST_F(PartOps, QueriesOfAVolumeWithoutWindows) {
  // No Windows here: no partition is needed to start it.
  EXPECT_EQ(fat_->GetDependences(nullptr), nullptr);
  EXPECT_EQ(hfs_->GetDependences(nullptr), nullptr);
  PtrsList<char> dirs;
  EXPECT_EQ(fat_->GetNtfsMountDirs(&dirs), JRV_OK);
  EXPECT_TRUE(dirs.isEmpty());
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(fat_->CorrectBootStatFile(0), JRV_OK);
  EXPECT_EQ(hfs_->CorrectBootStatFile(1), JRV_OK);
  EXPECT_EQ(fat_->CorrectBootStatFile(1), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(vxtest::FileDigest(image_), sum_);
}

}  // namespace

}  // namespace partops_test
