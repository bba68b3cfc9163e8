// SPDX-License-Identifier: GPL-2.0-or-later
// Turning a partition into the hidden backup partition: an unformatted one
// is formatted NTFS labelled "BK" first; the MBR entry takes type 0xBC,
// the GPT entry the backup partition's GUID, and with the signature switch
// on the boot sector names itself "BKFS    " with its checksum.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layout.h"
#include "prim/byteorder.h"
#include "testsupport/filerange.h"

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

constexpr uint64_t kStart = 2048, kSize = 131072;

class BackupKistScan : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"blkid", "mkntfs"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  // The boot sector's name, and whether its checksum holds.
  static std::pair<std::string, bool> Signature(const std::string& image) {
    const std::vector<uint8_t> s = vxscan::ReadAt(image, kStart * 512, 512);
    uint32_t sum = 0;
    for (size_t i = 0; i < 20; ++i) sum += le::get<uint32_t>(&s[4 * i]);
    return {std::string(reinterpret_cast<const char*>(&s[3]), 8), le::get<uint32_t>(&s[80]) == sum};
  }
};

TEST_F(BackupKistScan, AnNtfsPartitionOnMbrTakesTypeBcAndTheSignature) {
  const std::string image = Image("mbr.img", 128ull << 20);
  int st = 0;
  Sh("printf 'start=2048,size=131072,type=7\\n' | sfdisk -q '" + image + "'", &st);
  ASSERT_EQ(st, 0);
  const std::string part = dir_ / "ntfs.part";
  Sh("truncate -s 64M '" + part + "' && mkntfs -F -Q -q -L DATA -p 2048 '" + part + "'", &st);
  ASSERT_EQ(st, 0);
  ASSERT_TRUE(vxtest::PutFileAt(part, image, 2048 * 512));
  EngineSettings::m_Layout.setFlag(LF_BKFS_SIGNATURE, true);
  Scan({image});
  for (auto* g : guards_) g->failWrites = false;
  CPartition* p = Disk(0)->GetPartByStart(kStart);
  ASSERT_NE(p, nullptr);
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(p->ConvertToBK(nullptr), JRV_OK);
  EXPECT_TRUE(p->IsBackupKist());
  EXPECT_EQ(p->GetLockCount(), 0u);
  CBaseObj::m_writeEnable = 0;
  Close();
  const auto parts = vxscan::SfdiskDump(image);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].type, "bc");
  const auto [name, sumHolds] = Signature(image);
  EXPECT_EQ(name, "BKFS    ");
  EXPECT_TRUE(sumHolds);
}

TEST_F(BackupKistScan, AnUnformattedGptPartitionIsFormattedNtfsLabelledBk) {
  const std::string image = Image("gpt.img", 128ull << 20);
  int st = 0;
  Sh("sgdisk -n 1:2048:+64M -t 1:0700 '" + image + "'", &st);
  ASSERT_EQ(st, 0);
  EngineSettings::m_Layout.setFlag(LF_BKFS_SIGNATURE, false);
  Scan({image});
  for (auto* g : guards_) g->failWrites = false;
  CPartition* p = Disk(0)->GetPartByStart(kStart);
  ASSERT_NE(p, nullptr);
  ASSERT_FALSE(p->IsFormatted());
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(p->ConvertToBK(reinterpret_cast<const uint8_t*>("")), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(vxscan::SgdiskInfo(image, 1, "Partition GUID code"),
            "DC3AA867-F13F-4A13-4841-4C5645524EBC");
  EXPECT_EQ(vxscan::Blkid(image, kStart, kSize, "TYPE"), "ntfs");
  EXPECT_EQ(vxscan::Blkid(image, kStart, kSize, "LABEL"), "BK");
  EXPECT_EQ(Signature(image).first, "NTFS    ");  // no signature with the switch off
  const std::string out = Sh("sgdisk -v '" + image + "'");
  EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
}

}  // namespace
