// SPDX-License-Identifier: GPL-2.0-or-later
// The source records a backup stores, made from the demo disk (a GPT with
// a hybrid MBR over FAT32, HFS+ and NTFS): where each partition lies, its
// type and identity as sgdisk and sfdisk read them from the disk, and the
// disk's size and GUID; then read back as an archive would, with the
// model's type names and limits. Nothing is written to the disk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/stub1/arc/arcsource.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "prim/byteorder.h"

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

// Places in the stored records that these checks read.
constexpr size_t kPartFsType = 4, kPartSize = 5, kPartStart = 37, kPartLast = 45,
                 kPartSectorBytes = 85, kPartLabel = 671, kPartUsed = 628, kPartUniqueGuid = 5710,
                 kPartTypeGuid = 5726, kPartMbrType = 5196;
// The disk GUID's place holds the primary and logical counts of an MBR disk.
constexpr size_t kDiskSectorBytes = 24, kDiskTotal = 28, kDiskMbrId = 110 + 28, kDiskFlags = 266,
                 kDiskGuid = 4370, kDiskHybrid = 4386;

// std::stoull reads the leading decimal digits and ignores what follows them. Text without a
// leading number throws, so a tool that printed nothing usable fails the test instead of yielding
// zero.
uint64_t Number(const std::string& text) { return std::stoull(text); }

TEST_F(ScanTest, SourceRecordsOfTheDemoDiskSayWhatSgdiskAndSfdiskSee) {
  const std::string image = DemoImage();
  Scan({image});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  const std::vector<vxscan::SfPart> sfdisk = vxscan::SfdiskDump(image);
  // The loop below indexes this list with number - 1, so it needs all three entries, in partition
  // order.
  ASSERT_EQ(sfdisk.size(), 3u);

  // The file system and label are fixed expectations about the demo disk; places, types and GUIDs
  // are asked of the tools for each partition.
  const struct {
    int number;
    uint8_t fsType;
    const char* label;
  } cases[] = {{1, FS_FAT32, "EFI"}, {2, FS_HFSPLUS, "Macintosh"}, {3, FS_NTFS, "Windows"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const uint64_t start = Number(vxscan::SgdiskInfo(image, c.number, "First sector"));
    const uint64_t last = Number(vxscan::SgdiskInfo(image, c.number, "Last sector"));
    // The lookup uses the first sector sgdisk reported, so the model must already agree on the
    // start before any record is compared.
    CPartition* part = disk->GetPartByStart(start);
    ASSERT_NE(part, nullptr);

    // The filler makes a place the call leaves unwritten read as 0xEE rather than as a plausible
    // zero. The label is read up to its zero byte, so the call has to write that terminator too.
    std::vector<uint8_t> rec(SourceRecords::kPartRecordBytes, 0xEE);
    ASSERT_EQ(ArcFillPartHandle(part, rec.data(), rec.size()), JRV_OK);
    EXPECT_EQ(le::u64(&rec[kPartStart]), start);
    EXPECT_EQ(le::u64(&rec[kPartLast]), last);
    // The last sector is inclusive, hence the + 1: sectors 2048 to 4095 are 2048 sectors.
    EXPECT_EQ(le::u64(&rec[kPartSize]), last - start + 1);
    const vxscan::SfPart& sf = sfdisk[c.number - 1];
    EXPECT_EQ(le::u64(&rec[kPartStart]), sf.start);
    EXPECT_EQ(le::u64(&rec[kPartSize]), sf.size);
    EXPECT_EQ(vxscan::GuidText(&rec[kPartTypeGuid]),
              vxscan::SgdiskInfo(image, c.number, "Partition GUID code"));
    EXPECT_EQ(vxscan::GuidText(&rec[kPartTypeGuid]), sf.type);
    EXPECT_EQ(vxscan::GuidText(&rec[kPartUniqueGuid]),
              vxscan::SgdiskInfo(image, c.number, "Partition unique GUID"));
    EXPECT_EQ(rec[kPartFsType], c.fsType);
    EXPECT_EQ(le::u32(&rec[kPartSectorBytes]), 512u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rec[kPartLabel])), c.label);

    // Read back as an archive of it would be.
    _PARTITION_INFO back{};
    ASSERT_EQ(ArcFillPartInfoFromHandle(rec.data(), rec.size(), &back,
                                        SourceRecords::RecordForm::Current, nullptr),
              JRV_OK);
    EXPECT_EQ(uint64_t(back.NewStart), start);
    EXPECT_EQ(uint64_t(back.Size), last - start + 1);
    // The used size is compared with the stored record, not with a tool's answer, so this shows
    // only that reading back keeps the value.
    EXPECT_EQ(uint64_t(back.UsedSize), le::u64(&rec[kPartUsed]));
    EXPECT_EQ(std::string(back.gptTypeDescription),
              CPartition::GetGptPartTypeDesc(&back.PartGptType));
    // Without this, the comparison above would also pass if both descriptions were empty.
    EXPECT_NE(std::string(back.gptTypeDescription), "");
    // The limits must nest: used size <= smallest size <= full size, and the largest size may not
    // exceed the full size either.
    EXPECT_GE(uint64_t(back.minSize), uint64_t(back.UsedSize));
    EXPECT_LE(uint64_t(back.minSize), uint64_t(back.Size));
    EXPECT_LE(uint64_t(back.maxSize), uint64_t(back.Size));
  }

  std::vector<uint8_t> rec(SourceRecords::kDiskRecordBytes, 0xEE);
  ASSERT_EQ(ArcFillDiskHandle(disk, rec.data(), rec.size()), JRV_OK);
  // sed keeps only the digits before " sectors" on the "Disk" line. If that line is missing the
  // text is empty and Number throws.
  const uint64_t sectors =
      Number(Sh("sgdisk -p '" + image + "' | sed -n 's/^Disk .*: \\([0-9]*\\) sectors.*/\\1/p'"));
  EXPECT_EQ(le::u64(&rec[kDiskTotal]), sectors);
  EXPECT_EQ(le::u32(&rec[kDiskSectorBytes]), 512u);
  EXPECT_TRUE(rec[kDiskFlags] & DINFO_GPT);
  EXPECT_EQ(
      vxscan::GuidText(&rec[kDiskGuid]),
      vxscan::Trim(Sh("sgdisk -p '" + image + "' | sed -n 's/^Disk identifier (GUID): //p'")));
  EXPECT_NE(rec[kDiskHybrid], 0) << "the demo disk carries a hybrid MBR";

  _DISK_INFO back{};
  ASSERT_EQ(SourceRecords::FillDiskInfoFromHandle(rec.data(), rec.size(), &back, {}), JRV_OK);
  EXPECT_EQ(uint64_t(back.size), sectors);
  EXPECT_TRUE(back.properties[0] & DINFO_GPT);
  // The GUID has to come back as the same 16 raw bytes, with no field reordered.
  EXPECT_EQ(0, std::memcmp(back.styleInfo, &rec[kDiskGuid], 16));
  EXPECT_NE(uint32_t(back.gptRetained), 0u);

  // Every other argument is valid here, so only the null one can cause the refusal.
  EXPECT_EQ(ArcFillPartHandle(nullptr, rec.data(), rec.size()), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(ArcFillDiskHandle(disk, nullptr, rec.size()), JRV_E_BAD_PARAMETER);
  Close();
  EXPECT_EQ(Writes(), 0u);
}

// An MBR disk as sfdisk writes it: the type bytes, places, the disk
// signature and the primary and logical counts reach the records.
TEST_F(ScanTest, SourceRecordsOfAnMbrDiskSayWhatSfdiskSees) {
  const std::string image = Image("mbr.img", 64ull << 20);
  int st = 0;
  // This makes two primaries, an extended partition over sectors 24576 to 65535, and a logical one
  // at 26624 inside it. sfdisk ends the pipeline, so the status is its own.
  const std::string made =
      Sh("printf 'label: dos\\nlabel-id: 0x1d2c3b4a\\n"
         "start=2048, size=8192, type=7, bootable\\nstart=10240, size=8192, type=c\\n"
         "start=24576, size=40960, type=5\\nstart=26624, size=8192, type=83\\n' | "
         "sfdisk --no-reread --no-tell-kernel '" +
             image + "'",
         &st);
  ASSERT_EQ(st, 0) << made;
  Scan({image});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);

  int logicals = 0, primaries = 0;
  // An MBR has four table slots, so logical partitions are numbered from 5. Counting comes before
  // the skip of type 5, so the extended partition counts as a primary: 3 primaries and 1 logical.
  for (const vxscan::SfPart& sf : vxscan::SfdiskDump(image)) {
    SCOPED_TRACE(sf.number);
    (sf.number > 4 ? logicals : primaries)++;
    if (sf.type == "5") continue;
    CPartition* part = disk->GetPartByStart(sf.start);
    ASSERT_NE(part, nullptr);
    std::vector<uint8_t> rec(SourceRecords::kPartRecordBytes);
    ASSERT_EQ(ArcFillPartHandle(part, rec.data(), rec.size()), JRV_OK);
    EXPECT_EQ(le::u64(&rec[kPartStart]), sf.start);
    EXPECT_EQ(le::u64(&rec[kPartSize]), sf.size);
    // For the first partition this is 2048 + 8192 - 1 = 10239, the sector before the second one
    // starts.
    EXPECT_EQ(le::u64(&rec[kPartLast]), sf.start + sf.size - 1);
    // sfdisk prints type bytes in hexadecimal without a prefix, so "83" must give 131.
    EXPECT_EQ(rec[kPartMbrType], std::stoul(sf.type, nullptr, 16));
    EXPECT_EQ(vxscan::GuidText(&rec[kPartTypeGuid]), "00000000-0000-0000-0000-000000000000");
  }

  std::vector<uint8_t> rec(SourceRecords::kDiskRecordBytes);
  ASSERT_EQ(ArcFillDiskHandle(disk, rec.data(), rec.size()), JRV_OK);
  // 64 MiB is 67108864 bytes, or 131072 sectors of 512 bytes.
  EXPECT_EQ(le::u64(&rec[kDiskTotal]), (64ull << 20) / 512);
  EXPECT_FALSE(rec[kDiskFlags] & DINFO_GPT);
  // Base 16 also accepts the 0x that sfdisk prints before the identifier.
  EXPECT_EQ(le::u32(&rec[kDiskMbrId]),
            std::stoul(vxscan::Trim(Sh("sfdisk --disk-id '" + image + "'")), nullptr, 16));
  // On an MBR disk two 32-bit counts share the GUID's place, primaries first and logicals four
  // bytes on.
  EXPECT_EQ(le::u32(&rec[kDiskGuid]), uint32_t(primaries));
  EXPECT_EQ(le::u32(&rec[kDiskGuid + 4]), uint32_t(logicals));
  EXPECT_EQ(rec[kDiskHybrid], 0);
  Close();
  EXPECT_EQ(Writes(), 0u);
}

}  // namespace
