// SPDX-License-Identifier: GPL-2.0-or-later
// The model of an MBR disk that sfdisk made: two primaries and an
// extended partition holding three logicals with gaps between them.
// sfdisk, mmls and blockdev judge what the model lists.
#include <gtest/gtest.h>

#include "engine/api/diskinfo.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "testsupport/filedigest.h"

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

// 64 MiB: the physical geometry is 4 heads of 63 sectors (a 252-sector
// cylinder, the smallest free block), the working one 2 heads of 1 MiB
// tracks (boundaries every 4096 sectors).
constexpr char kLayout[] =
    "label: dos\\nlabel-id: 0x1d2c3b4a\\n"
    "start=2048, size=8192, type=7, bootable\\n"
    "start=10240, size=8192, type=83\\n"
    "start=24576, size=86016, type=5\\n"
    "start=26624, size=8192, type=7\\n"
    "start=45056, size=8192, type=83\\n"
    "start=69632, size=8192, type=c\\n";

class MbrScan : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    image_ = Image("mbr.img", 64ull << 20);
    int st = 0;
    const std::string out = Sh("printf '" + std::string(kLayout) +
                                   "' | sfdisk --no-reread --no-tell-kernel '" + image_ + "'",
                               &st);
    ASSERT_EQ(st, 0) << out;
    sums_ = vxtest::FileDigest(image_);
  }

  std::string image_, sums_;
};

TEST_F(MbrScan, ListsPartitionsFreeBlocksAndNumbersAsTheTableHasThem) {
  Scan({image_});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  ASSERT_TRUE(disk->IsMBR());

  // Free blocks only where a physical cylinder fits from a working
  // cylinder boundary; inside the extended partition they stop before the
  // sector the next logical's boot record would take.
  const std::vector<Element> want = {
      {2048, 10239, false},  {10240, 18431, false}, {18432, 24575, true},   {24576, 110591, false},
      {26624, 34815, false}, {34816, 40959, true},  {45056, 53247, false},  {53248, 65535, true},
      {69632, 77823, false}, {77824, 110591, true}, {110592, 131071, true},
  };
  EXPECT_EQ(FullWalk(disk), want);

  // The partitions as sfdisk reads them: the same starts, sizes, types,
  // active flag and Linux numbers, with the volume numbers in disk order.
  const auto table = vxscan::SfdiskDump(image_);
  ASSERT_EQ(table.size(), 6u);
  uint32_t volume = 0;
  for (const auto& row : table) {
    CPartition* p = disk->GetPartByStart(row.start);
    ASSERT_NE(p, nullptr) << row.start;
    EXPECT_EQ(p->GetSize(), row.size);
    EXPECT_EQ(p->GetLinuxNumber(), static_cast<uint32_t>(row.number));
    EXPECT_EQ(p->GetType(), std::stoul(row.type, nullptr, 16)) << row.start;
    EXPECT_EQ(p->IsBootable(), row.bootable);
    EXPECT_FALSE(p->IsError());
    if (!p->IsExtended()) {
      EXPECT_EQ(p->GetVolumeNumber(), ++volume) << row.start;
    }
  }
  EXPECT_EQ(volume, 5u);

  // Part numbers over the full walk, volume numbers over the allocated.
  const uint32_t partNumbers[] = {0, 1, 3, 4, 6, 8};
  const uint64_t starts[] = {2048, 10240, 24576, 26624, 45056, 69632};
  for (int i = 0; i < 6; ++i) {
    CPartition* p = disk->GetPartByStart(starts[i]);
    EXPECT_EQ(p->GetPartNumber(), partNumbers[i]);
    EXPECT_EQ(disk->GetPartByNumber(partNumbers[i]), p);
  }
  EXPECT_EQ(disk->GetPartByNumber(11), nullptr);
  EXPECT_EQ(disk->GetNotFreePartitionsNumber(), 6u);
  EXPECT_EQ(disk->GetFreePartitionsNumber(), 5u);
  EXPECT_EQ(disk->GetPrimaryNumber(), 3u);
  EXPECT_EQ(disk->GetLogicalNumber(), 3u);
  EXPECT_EQ(disk->GetPrimaryVolumeNumber(disk->GetPartByStart(10240)), 2u);
  EXPECT_EQ(disk->GetLogicalVolumeNumber(disk->GetPartByStart(45056)), 2u);
  EXPECT_EQ(disk->GetLogicalVolumeByNumber(3), disk->GetPartByStart(69632));
  EXPECT_EQ(disk->GetVolumeByNumber(0), nullptr);
  EXPECT_EQ(disk->GetVolumeByNumber(6), nullptr);
  EXPECT_EQ(disk->GetPartByAddress(0), disk->GetFirstPartition());
  EXPECT_EQ(disk->GetPartByAddress(50000), disk->GetPartByStart(45056));
  EXPECT_EQ(disk->GetPartByAddress(40000)->GetStart(), 34816u);

  // mmls sees the same allocated areas (the extended partition and the
  // logicals; its rows of boot records are left aside).
  std::vector<std::pair<uint64_t, uint64_t>> mm;
  for (const auto& r : vxscan::MmlsPartitions(image_))
    if (r.description.find("Extended") == std::string::npos ||
        r.description.find("(0x05)") != std::string::npos)
      mm.emplace_back(r.start, r.end);
  std::vector<std::pair<uint64_t, uint64_t>> model;
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
       p = disk->GetNextNotFreePartitionEx(p))
    model.emplace_back(p->GetStart(), p->GetEnd());
  for (const auto& m : model) EXPECT_NE(std::find(mm.begin(), mm.end(), m), mm.end()) << m.first;

  Close();
  EXPECT_EQ(Writes(), 0u);
  EXPECT_EQ(vxtest::FileDigest(image_), sums_);
}

TEST_F(MbrScan, DiskInformationAgreesWithBlockdevAndSfdisk) {
  const std::string loop = Loop(image_, 512, true);
  if (loop.empty()) VX_MISSING() << "no loop device";
  Scan({loop});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  _DISK_INFO info{};
  ASSERT_EQ(disk->GetInfo(&info), JRV_OK);
  const uint64_t sectors = std::stoull(Sh("blockdev --getsz " + loop));
  EXPECT_EQ(static_cast<uint64_t>(info.size), sectors);
  EXPECT_EQ(static_cast<uint64_t>(info.deviceSectors), sectors);
  EXPECT_EQ(static_cast<uint32_t>(info.bytesPerSector), std::stoul(Sh("blockdev --getss " + loop)));
  EXPECT_EQ(static_cast<uint32_t>(info.mbrSignature),
            std::stoul(vxscan::Trim(Sh("sfdisk --disk-id " + loop)), nullptr, 16));
  EXPECT_EQ(static_cast<uint32_t>(info.mbrSignature), 0x1d2c3b4au);
  EXPECT_EQ(le::u32(info.styleInfo), 3u);      // primaries, the extended one counted
  EXPECT_EQ(le::u32(info.styleInfo + 4), 3u);  // logicals
  EXPECT_EQ(static_cast<uint32_t>(info.partitions), 6u);
  EXPECT_EQ(static_cast<uint32_t>(info.heads) * static_cast<uint32_t>(info.sectorsPerTrack),
            static_cast<uint32_t>(info.cylinderSize));
  const uint32_t props = info.properties[0] | info.properties[1] << 8 | info.properties[2] << 16;
  EXPECT_TRUE(props & DINFO_HAS_ACTIVE);
  EXPECT_TRUE(props & DINFO_HAS_EXTENDED);
  EXPECT_TRUE(props & DINFO_HAS_IDENTITY);
  EXPECT_FALSE(props & (DINFO_GPT | DINFO_EMPTY | DINFO_DYNAMIC));
  EXPECT_EQ(std::string(info.devicePath), loop);
  Close();
  EXPECT_EQ(Writes(), 0u);
  EXPECT_EQ(vxtest::FileDigest(image_), sums_);
}

}  // namespace

namespace {

// Entries that overlap are shown, marked, and never written through; a
// table whose entries leave the disk is taken by the library for none at
// all, and the model then refuses to write any layout over it.
TEST_F(ScanTest, TablesThatClaimTooMuchAreNeverTrusted) {
  for (const bool pastEnd : {false, true}) {
    SCOPED_TRACE(pastEnd ? "entry past the end" : "overlapping entries");
    const std::string image = Image(pastEnd ? "past.img" : "overlap.img", 64ull << 20);
    int st = 0;
    Sh("printf 'label: dos\\nstart=2048, size=8192, type=83\\nstart=20480, size=8192, type=7\\n' | "
       "sfdisk --no-reread --no-tell-kernel '" +
           image + "'",
       &st);
    ASSERT_EQ(st, 0);
    auto sector = vxscan::ReadAt(image, 0, 512);
    ASSERT_EQ(sector.size(), 512u);
    if (pastEnd) {
      le::put<uint32_t>(sector.data() + 446 + 16 + 12, 0xFFFFF000u);
    } else {
      uint8_t* third = sector.data() + 446 + 32;
      third[4] = 0x0C;
      le::put<uint32_t>(third + 8, 4096);
      le::put<uint32_t>(third + 12, 4096);
    }
    ASSERT_TRUE(vxtest::WriteFileBytes(image + ".mbr", sector));
    std::string put = "dd if='" + image;
    put += ".mbr' of='";
    put += image;
    put += "' conv=notrunc status=none";
    Sh(put);
    const std::string sum = vxtest::FileDigest(image);
    Scan({image});
    CDisk* disk = Disk(0);
    ASSERT_NE(disk, nullptr);
    if (pastEnd) {
      EXPECT_TRUE(disk->IsEmpty());
      EXPECT_FALSE(disk->IsCommitEnabled());
    } else {
      CPartition* first = disk->GetPartByStart(2048);
      CPartition* over = disk->GetPartByStart(4096);
      ASSERT_TRUE(first && over);
      EXPECT_TRUE(first->IsError());
      EXPECT_TRUE(over->IsError());
      EXPECT_FALSE(disk->GetPartByStart(20480)->IsError());
      EXPECT_TRUE(disk->IsCommitEnabled());
    }
    _DISK_INFO info{};
    disk->GetInfo(&info);
    Close();
    EXPECT_EQ(Writes(), 0u);
    EXPECT_EQ(vxtest::FileDigest(image), sum);
  }
}

}  // namespace
