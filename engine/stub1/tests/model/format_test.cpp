// SPDX-License-Identifier: GPL-2.0-or-later
// Formatting new partitions through the file-system library: FAT32, NTFS,
// HFS+ and exFAT volumes that fsck.fat, ntfsfix, our HFS+ checker and
// fsck.exfat find clean and whose label blkid shows; an HFS+ format without a label writes
// nothing.
#include <gtest/gtest.h>

#include "engine/stub1/tests/scan_fixture.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/treepaths.h"

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

class FormatScan : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"fsck.fat", "ntfsfix", "fsck.exfat", "blkid"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
    image_ = Image("format.img", 320ull << 20);
    int st = 0;
    Sh("sgdisk -n 1:2048:+64M -t 1:0700 -n 2:0:+64M -t 2:af00 -n 3:0:+64M -t 3:0700 -n 4:0:+64M -t "
       "4:0700 '" +
           image_ + "'",
       &st);
    ASSERT_EQ(st, 0);
    Scan({image_});
    ASSERT_NE(Disk(0), nullptr);
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  // The partition's bytes in a file of their own, for the checkers that
  // take no offset.
  std::string Extract(uint64_t start, uint64_t sectors) {
    std::string part = dir_ / ("part" + std::to_string(start));
    EXPECT_TRUE(vxtest::ExtractRange(image_, start * 512, sectors * 512, part));
    return part;
  }

  std::string image_;
};

TEST_F(FormatScan, Fat32NtfsHfsAndExfatVolumesTheCheckersFindClean) {
  const uint64_t size = 131072;
  const struct {
    uint64_t start;
    uint8_t fsType;
    const char* label;
    const char* blkidType;
  } cases[] = {
      {2048, FS_FAT32, "VXFAT", "vfat"},
      {2048 + size, FS_HFSPLUS, "Vantry Mac", "hfsplus"},
      {2048 + 2 * size, FS_NTFS, "Vantry Windows", "ntfs"},
      // exFAT labels are up to 11 UTF-16 units: this one takes them all,
      // with one outside ASCII.
      {2048 + 3 * size, FS_EXFAT, "Vantry \xc3\x89xch", "exfat"},
  };
  for (auto* g : guards_) g->failWrites = false;
  CBaseObj::m_writeEnable = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blkidType);
    CPartition* p = Disk(0)->GetPartByStart(c.start);
    ASSERT_NE(p, nullptr);
    bool supported = false;
    std::string label = c.label;
    EXPECT_EQ(
        p->FormatOmvlSdk(c.fsType, reinterpret_cast<uint8_t*>(label.data()), 0, 1, supported, 0),
        JRV_OK);
    EXPECT_TRUE(supported);
    EXPECT_EQ(p->GetLockCount(), 0u);
    EXPECT_EQ(p->GetVolumeRWBlockRefsNumber(), 0u);
  }
  CBaseObj::m_writeEnable = 0;
  Close();

  int st = 0;
  const std::string fat = Extract(2048, size);
  std::string out = Sh("fsck.fat -n '" + fat + "'", &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_EQ(vxscan::Blkid(image_, 2048, size, "VERSION"), "FAT32");
  const std::string ntfs = Extract(2048 + 2 * size, size);
  out = Sh("ntfsfix -n '" + ntfs + "'", &st);
  EXPECT_EQ(st, 0) << out;
  const std::string checker = vxtest::BinaryDir() + "/engine/vantryx-fsck-hfs";
  out = Sh("'" + checker + "' -n --offset " + std::to_string((2048 + size) * 512) + " --length " +
               std::to_string(size * 512) + " '" + image_ + "'",
           &st);
  EXPECT_EQ(st, 0) << out;
  const std::string exfat = Extract(2048 + 3 * size, size);
  out = Sh("fsck.exfat -n '" + exfat + "' 2>&1", &st);
  EXPECT_EQ(st, 0) << out;
  for (const auto& c : cases) {
    EXPECT_EQ(vxscan::Blkid(image_, c.start, size, "TYPE"), c.blkidType);
    EXPECT_EQ(vxscan::Blkid(image_, c.start, size, "LABEL"), c.label);
  }
  // The table is untouched by a format.
  out = Sh("sgdisk -v '" + image_ + "'");
  EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
}

TEST_F(FormatScan, AnHfsFormatWithoutALabelWritesNothing) {
  CPartition* p = Disk(0)->GetPartByStart(2048 + 131072);
  ASSERT_NE(p, nullptr);
  const std::string sum = vxtest::FileDigest(image_);
  CBaseObj::m_writeEnable = 1;
  bool supported = true;
  uint8_t empty[] = "";
  EXPECT_EQ(p->FormatOmvlSdk(FS_HFSPLUS, empty, 0, 1, supported, 0), JRV_E_BAD_LABEL);
  EXPECT_EQ(p->FormatOmvlSdk(FS_HFSPLUS, nullptr, 0, 1, supported, 0), JRV_E_BAD_LABEL);
  // A kind the library does not format: refused before anything is locked.
  uint8_t label[] = "X";
  EXPECT_EQ(p->FormatOmvlSdk(FS_HPFS, label, 0, 1, supported, 0), JRV_E_BAD_PARAMETER);
  EXPECT_FALSE(supported);
  EXPECT_EQ(p->GetLockCount(), 0u);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(Writes(), 0u);
  EXPECT_EQ(vxtest::FileDigest(image_), sum);
}

}  // namespace
