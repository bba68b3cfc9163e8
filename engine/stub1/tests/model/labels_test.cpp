// SPDX-License-Identifier: GPL-2.0-or-later
// Formatting new partitions through the recorded-then-applied format, and
// changing labels and serial numbers on the volumes: the checkers find the
// volumes clean, blkid shows type, label and serial number, and the type
// byte or GUID of the entry follows the file system.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/stub1/model/part/partbas.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/filerange.h"
#include "testsupport/treepaths.h"

namespace labels_test {

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

// Counted in 512-byte sectors, the same size as sgdisk's +64M. Partitions laid end to end from
// 2048 therefore start at 2048, 133120 and 264192.
constexpr uint64_t kSize = 131072;  // 64 MiB

// Tests scan an image, change it through the model with m_writeEnable raised, then Close() and let
// outside tools judge the file.
class LabelScan : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function only, so it has to be
    // asked for here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"fsck.fat", "ntfsfix", "blkid", "fatlabel", "ntfslabel"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
  }
  void TearDown() override {
    // The switch is static and outlives the test object. An ASSERT that leaves a test while it is
    // 1 would otherwise hand it on to the next test.
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  // The checker's verdict: exit status 0.
  static bool Clean(const std::string& command) {
    int st = 0;
    const std::string out = Sh(command, &st);
    EXPECT_EQ(st, 0) << command << "\n" << out;
    return st == 0;
  }

  // Copies one partition into a file of its own, so that a checker finds the volume at byte 0. The
  // start sector is part of the file name, which keeps the extracts of one image apart.
  std::string Extract(const std::string& image, uint64_t start) {
    std::string part = dir_ / ("part" + std::to_string(start));
    EXPECT_TRUE(vxtest::ExtractRange(image, start * 512, kSize * 512, part));
    return part;
  }

  // The format action: recorded on the model, then applied.
  JRV_STATUS FormatRecordedThenApplied(CPartition* p, uint8_t fsType, const char* label) {
    _PARTITION_INFO request{};
    request.FSType = fsType;
    // The request is zeroed and the last byte is left out of the copy, so even a label that fills
    // the field stays terminated.
    std::strncpy(request.VolumeLabel, label, sizeof request.VolumeLabel - 1);
    if (JRV_STATUS rc = p->GetFormatInfo(&request)) return rc;
    // First pass: with the switch at 0 the format changes the model only, and the checks below
    // must already see the partition as formatted and under its new label.
    CBaseObj::m_writeEnable = 0;
    if (JRV_STATUS rc = p->Format(&request, 0, FormatOptions{.surfaceTest = true})) return rc;
    EXPECT_TRUE(p->IsFormatted());
    EXPECT_STREQ(p->GetLabel(), label);
    // The guards are opened only once the recorded pass is over. They are not closed again here,
    // so in a later call on the same scan m_writeEnable alone tells the two passes apart.
    for (auto* g : guards_) g->failWrites = false;
    CBaseObj::m_writeEnable = 1;
    const JRV_STATUS rc = p->Format(&request, 0, FormatOptions{.surfaceTest = true});
    // Lowered before the status is returned, so a failed format does not leave writing enabled.
    CBaseObj::m_writeEnable = 0;
    return rc;
  }
};

TEST_F(LabelScan, FormatOnGptCorrectsTheTypeGuidAndTheCheckersFindTheVolumesClean) {
  const std::string image = Image("gpt.img", 256ull << 20);
  int st = 0;
  Sh("sgdisk -n 1:2048:+64M -t 1:0700 -n 2:0:+64M -t 2:0700 -n 3:0:+64M -t 3:0700 '" + image + "'",
     &st);
  ASSERT_EQ(st, 0);
  Scan({image});
  // All three entries were created as 0700. Basic data suits FAT32 and NTFS, so the first two
  // GUIDs stay, while the third has to change to the HFS+ one.
  const struct {
    uint64_t start;
    uint8_t fsType;
    const char* label;
    const char* blkidType;
    const char* guid;  // sgdisk's type GUID afterwards
  } cases[] = {
      {2048, FS_FAT32, "VXFAT", "vfat", "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"},
      {2048 + kSize, FS_NTFS, "Vantry Windows", "ntfs", "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"},
      {2048 + 2 * kSize, FS_HFSPLUS, "Vantry Mac", "hfsplus",
       "48465300-0000-11AA-AA11-00306543ECAC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blkidType);
    CPartition* p = Disk(0)->GetPartByStart(c.start);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(FormatRecordedThenApplied(p, c.fsType, c.label), JRV_OK);
    // The format must give back each lock it took on the partition.
    EXPECT_EQ(p->GetLockCount(), 0u);
  }
  Close();
  EXPECT_TRUE(Clean("fsck.fat -n '" + Extract(image, 2048) + "'"));
  EXPECT_TRUE(Clean("ntfsfix -n '" + Extract(image, 2048 + kSize) + "'"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(vxscan::Blkid(image, c.start, kSize, "TYPE"), c.blkidType);
    EXPECT_EQ(vxscan::Blkid(image, c.start, kSize, "LABEL"), c.label);
    // sgdisk counts partitions from 1: the case at index 2, starting at 264192, is partition 3.
    EXPECT_EQ(vxscan::SgdiskInfo(image, static_cast<int>(i + 1), "Partition GUID code"), c.guid);
  }
  const std::string out = Sh("sgdisk -v '" + image + "'");
  EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
}

TEST_F(LabelScan, FormatOnMbrCorrectsTheTypeByte) {
  const std::string image = Image("mbr.img", 256ull << 20);
  int st = 0;
  // Both types are wrong for what follows: 83 becomes FAT32 and 6 becomes NTFS. The second start
  // is 2048 + 131072 = 133120.
  Sh("printf 'start=2048,size=131072,type=83\\nstart=133120,size=131072,type=6\\n' | sfdisk -q '" +
         image + "'",
     &st);
  ASSERT_EQ(st, 0);
  Scan({image});
  ASSERT_EQ(FormatRecordedThenApplied(Disk(0)->GetPartByStart(2048), FS_FAT32, "VXFAT"), JRV_OK);
  ASSERT_EQ(FormatRecordedThenApplied(Disk(0)->GetPartByStart(133120), FS_NTFS, "VXNTFS"), JRV_OK);
  Close();
  const auto parts = vxscan::SfdiskDump(image);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].type, "b");  // FAT32 below cylinder 1024
  EXPECT_EQ(parts[1].type, "7");
  EXPECT_EQ(vxscan::Blkid(image, 2048, kSize, "LABEL"), "VXFAT");
  EXPECT_EQ(vxscan::Blkid(image, 133120, kSize, "TYPE"), "ntfs");
}

TEST_F(LabelScan, LabelsAndSerialNumbersChangeOnDiskAndARefusedLabelLeavesTheOldOne) {
  const std::string image = Image("labels.img", 256ull << 20);
  int st = 0;
  Sh("sgdisk -n 1:2048:+64M -t 1:0700 -n 2:0:+64M -t 2:0700 '" + image + "'", &st);
  ASSERT_EQ(st, 0);
  // The offset is in sectors, but the size is in 1 KiB blocks: 65536 of them make 64 MiB.
  Sh("mkfs.fat -F 32 -n OLDFAT --offset 2048 '" + image + "' 65536", &st);
  ASSERT_EQ(st, 0);
  // The NTFS volume is made in a separate file and then copied into place. The -p value records
  // its later start sector, 133120, in the boot sector.
  const std::string ntfs = dir_ / "ntfs.part";
  Sh("truncate -s 64M '" + ntfs + "' && mkntfs -F -Q -q -L OLDNTFS -p " +
         std::to_string(2048 + kSize) + " '" + ntfs + "'",
     &st);
  ASSERT_EQ(st, 0);
  ASSERT_TRUE(vxtest::PutFileAt(ntfs, image, (2048 + kSize) * 512));
  Scan({image});
  for (auto* g : guards_) g->failWrites = false;
  CPartition* fat = Disk(0)->GetPartByStart(2048);
  CPartition* nt = Disk(0)->GetPartByStart(2048 + kSize);
  ASSERT_NE(fat, nullptr);
  ASSERT_NE(nt, nullptr);
  EXPECT_STREQ(fat->GetLabel(), "OLDFAT");

  // The order matters for the FAT rows: the refused label comes first, while OLDFAT is still there
  // to be kept, and the accepted one then replaces it.
  const struct {
    CPartition* part;
    const char* label;
    JRV_STATUS rc;
    const char* onDisk;
  } cases[] = {
      {fat, "BAD.NAME", JRV_E_BAD_LABEL, "OLDFAT"},   // FAT refuses a period
      {fat, "new name here", JRV_OK, "NEW NAME HE"},  // 11 DOS characters, upper case on disk
      {nt, "Dot.ted and a very long label of forty chars", JRV_OK,
       "Dot.ted and a very long label of"},  // 32 units on NTFS
  };
  CBaseObj::m_writeEnable = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    _PARTITION_INFO request{};
    std::strncpy(request.VolumeLabel, c.label, sizeof request.VolumeLabel - 1);
    // Taken as a string copy, so that the comparison after a refusal is against the old text and
    // not against the model's own buffer.
    const std::string before = c.part->GetLabel();
    EXPECT_EQ(c.part->ChangeLabel(&request), c.rc);
    if (c.rc != JRV_OK) {
      EXPECT_EQ(c.part->GetLabel(), before);
    }
    EXPECT_EQ(c.part->GetLockCount(), 0u);
  }
  // FAT's serial number is four bytes, low byte first: 78 56 34 12 is 0x12345678, which blkid
  // prints as 1234-5678.
  uint8_t serial[16] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(fat->ChangeSerialNumber(serial), JRV_OK);
  // A null serial is refused, and the number set just before must survive it, as the UUID check
  // below confirms.
  EXPECT_EQ(fat->ChangeSerialNumber(nullptr), JRV_E_BAD_PARAMETER);
  CBaseObj::m_writeEnable = 0;
  Close();

  EXPECT_EQ(vxscan::Blkid(image, 2048, kSize, "LABEL"), "NEW NAME HE");
  EXPECT_EQ(vxscan::Blkid(image, 2048, kSize, "UUID"), "1234-5678");
  EXPECT_EQ(vxscan::Blkid(image, 2048 + kSize, kSize, "LABEL"), cases[2].onDisk);
  EXPECT_TRUE(Clean("fsck.fat -n '" + Extract(image, 2048) + "'"));
  const std::string ntfsOut = Extract(image, 2048 + kSize);
  EXPECT_EQ(vxscan::Trim(Sh("ntfslabel '" + ntfsOut + "'")), cases[2].onDisk);
  EXPECT_TRUE(Clean("ntfsfix -n '" + ntfsOut + "'"));
}

// Needs no disk or fixture, since both rules are static functions of the file system type and the
// text.
TEST(LabelRules, EachFileSystemTakesItsLabelsAndLengths) {
  const std::string forty = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
  // Whether a file system takes labels and whether this label is acceptable are separate answers:
  // FAT32 with "A.B" gives true together with JRV_E_BAD_LABEL. Lengths are in bytes, so the nine
  // two-byte letters on ext4 shrink from 18 bytes to 16, which is eight whole letters.
  const struct {
    uint8_t fsType;
    const char* label;
    bool takes;
    JRV_STATUS code;
    size_t keptBytes;
  } cases[] = {
      {FS_FAT32, "A.B", true, JRV_E_BAD_LABEL, 3},
      {FS_FAT16, "A B", true, JRV_OK, 3},
      {FS_FAT32, forty.c_str(), true, JRV_OK, 11},
      {FS_NTFS, "A.B", true, JRV_OK, 3},
      {FS_NTFS, forty.c_str(), true, JRV_OK, 32},
      {FS_EXFAT, forty.c_str(), true, JRV_OK, 15},
      {FS_EXT4, forty.c_str(), true, JRV_OK, 16},
      {FS_EXT4, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", true,
       JRV_OK, 16},
      {FS_XFS, forty.c_str(), true, JRV_OK, 12},
      {FS_HFSPLUS, forty.c_str(), true, JRV_OK, 32},
      {FS_LSWAP, "swap", false, JRV_OK, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.fsType) << " " << c.label);
    // Starts at a value other than JRV_OK, so a call that never sets the code cannot pass for
    // success.
    uint32_t code = 77;
    EXPECT_EQ(CPartition::IsFsTypeSupportLabel(c.fsType, reinterpret_cast<const uint8_t*>(c.label),
                                               &code),
              c.takes);
    EXPECT_EQ(code, c.code);
    char buffer[259] = {};
    std::strncpy(buffer, c.label, sizeof buffer - 1);
    CPartition::CorrectLabelSize(c.fsType, buffer);
    // Swap takes no label here, so the length left in its buffer is not compared.
    if (c.takes) {
      EXPECT_EQ(std::strlen(buffer), c.keptBytes);
    }
  }
}

}  // namespace

}  // namespace labels_test
