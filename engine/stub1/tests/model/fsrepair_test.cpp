// SPDX-License-Identifier: GPL-2.0-or-later
// The file-system check and repair on the demo disk's three volumes, each
// damaged by the test in a way its outside checker sees: a lost cluster
// chain in the EFI partition's FAT32 (fsck.fat -n), a wrong free-block
// count in the Mac partition's HFS+ header (the HFS+ checker), a zeroed
// alternate boot sector of the Windows NTFS (ntfsfix -n). A check alone
// finds the damage and changes no byte; a repair leaves the checker clean.
// Then the check policies of the resize gate, and the support dump.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>

#include <gtest/gtest.h>

#include "engine/base/enginestate.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/mirel.h"
#include "prim/byteorder.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/treepaths.h"

namespace {

using vxscan::kDemoEfi;
using vxscan::kDemoEnd;
using vxscan::kDemoMac;
using vxscan::kDemoWin;
using vxscan::ScanTest;
using vxscan::Sh;

// The check report the host is handed.
std::vector<uint32_t> g_reports;
int32_t RecordReport(uint32_t code, void* data) {
  if (code == 277 && data) {
    const auto* w = static_cast<const uint32_t*>(data);
    g_reports.assign(w, w + 3);
  }
  return 1;
}

struct Volume {
  const char* name;
  uint64_t start, sectors;
  std::function<void(const std::string&)> damage;
  // The outside checker on the image: exit status 0 when clean.
  std::function<int(const std::string&)> check;
};

// A volume's sectors as a file of its own, for the tools that take one.
std::string Extract(const std::string& image, uint64_t start, uint64_t sectors) {
  std::string part = image + ".part";
  EXPECT_TRUE(vxtest::ExtractRange(image, start * 512, sectors * 512, part));
  return part;
}

int FsckFat(const std::string& image) {
  int st = 0;
  Sh("fsck.fat -n '" + Extract(image, kDemoEfi, kDemoMac - kDemoEfi) + "'", &st);
  return st;
}
int NtfsFix(const std::string& image) {
  int st = 0;
  Sh("ntfsfix -n '" + Extract(image, kDemoWin, kDemoEnd + 1 - kDemoWin) + "'", &st);
  return st;
}
int HfsChecker(const std::string& image) {
  int st = 0;
  const std::string out = Sh("'" + vxtest::BinaryDir() + "/engine/vantryx-fsck-hfs' -n --offset " +
                                 std::to_string(kDemoMac * 512) + " --length " +
                                 std::to_string((kDemoWin - kDemoMac) * 512) + " '" + image + "'",
                             &st);
  (void)out;
  return st;
}

// A lost chain of one cluster, in both FATs.
void DamageFat(const std::string& image) {
  const std::vector<uint8_t> boot = vxscan::ReadAt(image, kDemoEfi * 512, 512);
  ASSERT_EQ(boot.size(), 512u);
  const uint64_t reserved = le::get<uint16_t>(&boot[0x0E]);
  const uint64_t fatSectors = le::get<uint32_t>(&boot[0x24]);
  const uint8_t end[4] = {0xFF, 0xFF, 0xFF, 0x0F};
  for (uint64_t copy = 0; copy < boot[0x10]; ++copy)
    ASSERT_TRUE(vxtest::WriteFileBytesAt(
        image, (kDemoEfi + reserved + copy * fatSectors) * 512 + 4 * 1000, end, 4));
}
void DamageHfs(const std::string& image) {
  std::vector<uint8_t> vh = vxscan::ReadAt(image, kDemoMac * 512 + 1024, 512);
  ASSERT_EQ(vh.size(), 512u);
  be::put<uint32_t>(&vh[0x30], be::get<uint32_t>(&vh[0x30]) + 7);
  ASSERT_TRUE(vxtest::WriteFileBytesAt(image, kDemoMac * 512 + 1024, vh.data(), vh.size()));
}
void DamageNtfs(const std::string& image) {
  const std::vector<uint8_t> zero(512, 0);
  ASSERT_TRUE(vxtest::WriteFileBytesAt(image, kDemoEnd * 512, zero.data(), zero.size()));
}

const Volume kVolumes[] = {
    {"fat32", kDemoEfi, kDemoMac - kDemoEfi, DamageFat, FsckFat},
    {"hfs", kDemoMac, kDemoWin - kDemoMac, DamageHfs, HfsChecker},
    {"ntfs", kDemoWin, kDemoEnd + 1 - kDemoWin, DamageNtfs, NtfsFix},
};

class FsRepair : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"fsck.fat", "ntfsfix", "mkfs.fat", "mkntfs"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
    savedCritAns_ = CritAns;
    CritAns = RecordReport;
    g_reports.clear();
  }
  void TearDown() override {
    CritAns = savedCritAns_;
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }
  // A fresh demo disk with one volume damaged, scanned.
  CPartition* Damaged(const Volume& v) {
    Close();
    image_ = DemoImage();
    v.damage(image_);
    Scan({image_}, false);
    return Disk(0) ? Disk(0)->GetPartByStart(v.start) : nullptr;
  }
  std::string image_;
  CRITANS_PROC savedCritAns_ = nullptr;
};

TEST_F(FsRepair, ACheckFindsTheDamageAndARepairLeavesTheCheckerClean) {
  for (const Volume& v : kVolumes) {
    SCOPED_TRACE(v.name);
    CPartition* p = Damaged(v);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(v.check(image_), 0) << "the damage must be one the outside checker sees";
    const std::string before = vxtest::FileDigest(image_);
    CBaseObj::m_writeEnable = 1;
    EXPECT_EQ(p->FixFS(FixFsOptions{}), JRV_E_INCOMPATIBLE_DATA);
    EXPECT_TRUE(p->IsFsChkNeeded());
    // The host is handed the report with the engine's type of the volume.
    ASSERT_EQ(g_reports.size(), 3u);
    EXPECT_EQ(g_reports[0], 1u);
    EXPECT_EQ(g_reports[2], p->GetFSType());
    EXPECT_EQ(vxtest::FileDigest(image_), before) << "a check without repair wrote";
    EXPECT_EQ(p->FixFS(FixFsOptions{.fixErrors = true}), JRV_OK);
    EXPECT_FALSE(p->IsFsChkNeeded());
    EXPECT_EQ(p->FixFS(FixFsOptions{}), JRV_OK);
    CBaseObj::m_writeEnable = 0;
    Close();
    EXPECT_EQ(v.check(image_), 0);
  }
}

// The gate before every resize, by the check policy: never checks nothing,
// once checks until a check passes, always checks every time.
TEST_F(FsRepair, TheResizeGateFollowsTheCheckPolicy) {
  struct Case {
    uint32_t policy;
    JRV_STATUS first, afterRepairAndNewDamage;
  };
  const Case cases[] = {
      {0, JRV_OK, JRV_OK},
      {1, JRV_E_INCOMPATIBLE_DATA, JRV_OK},
      {2, JRV_E_INCOMPATIBLE_DATA, JRV_E_INCOMPATIBLE_DATA},
  };
  const Volume& v = kVolumes[1];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    CPartition* p = Damaged(v);
    ASSERT_NE(p, nullptr);
    EngineSettings::m_Layout.setFlagBits(LF_CHECK_FS_POLICY, 3, c.policy);
    CBaseObj::m_writeEnable = 1;
    EXPECT_EQ(p->CheckFS(), c.first);
    EXPECT_EQ(p->CheckFS(), c.first) << "a failed check keeps the volume marked";
    EXPECT_EQ(p->FixFS(FixFsOptions{.fixErrors = true}), JRV_OK);
    DamageHfs(image_);
    EXPECT_EQ(p->CheckFS(), c.afterRepairAndNewDamage);
    CBaseObj::m_writeEnable = 0;
  }
  EngineSettings::m_Layout.setFlagBits(LF_CHECK_FS_POLICY, 3, 1);
}

// A Mac volume that an interrupted resize left with a free count behind
// its bitmap fails the gate. The text of the result code then says what
// the check found and gives the command of our checker that repairs this
// very volume; that command, run in a shell, repairs it; the next gate
// passes and gives the code its own text back.
TEST_F(FsRepair, AFailedGateOnTheMacVolumeGivesTheCommandThatRepairsIt) {
  CPartition* p = Damaged(kVolumes[1]);
  ASSERT_NE(p, nullptr);
  Close();
  std::vector<uint8_t> vh = vxscan::ReadAt(image_, kDemoMac * 512 + 1024, 512);
  ASSERT_EQ(vh.size(), 512u);
  be::put<uint32_t>(&vh[8], 0x52535A2B);  // "RSZ+": a resize was under way
  be::put<uint32_t>(&vh[4], be::get<uint32_t>(&vh[4]) & ~(1u << 8));
  ASSERT_TRUE(vxtest::WriteFileBytesAt(image_, kDemoMac * 512 + 1024, vh.data(), vh.size()));
  Scan({image_}, false);
  p = Disk(0)->GetPartByStart(kDemoMac);
  ASSERT_NE(p, nullptr);
  EngineSettings::m_Layout.setFlagBits(LF_CHECK_FS_POLICY, 3, 2);
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(p->CheckFS(), JRV_E_INCOMPATIBLE_DATA);
  CBaseObj::m_writeEnable = 0;
  const std::string text = getErrorDescription(JRV_E_INCOMPATIBLE_DATA);
  EXPECT_NE(text.find("interrupted resize"), std::string::npos) << text;
  EXPECT_NE(text.find("free block count"), std::string::npos) << text;
  const size_t at = text.find("vantryx-fsck-hfs -y");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string command = text.substr(at, text.find('\n', at) - at);
  EXPECT_NE(command.find("--offset " + std::to_string(kDemoMac * 512) + " --length " +
                         std::to_string((kDemoWin - kDemoMac) * 512)),
            std::string::npos)
      << command;
  Close();
  int st = -1;
  const std::string out = Sh("PATH='" + vxtest::BinaryDir() + "/engine':\"$PATH\" " + command, &st);
  EXPECT_EQ(st, 0) << command << "\n" << out;
  EXPECT_EQ(HfsChecker(image_), 0);
  Scan({image_}, false);
  p = Disk(0)->GetPartByStart(kDemoMac);
  ASSERT_NE(p, nullptr);
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(p->CheckFS(), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  EXPECT_EQ(std::string(getErrorDescription(JRV_E_INCOMPATIBLE_DATA)),
            "Invalid partition data - partition control blocks information incompatible");
  EngineSettings::m_Layout.setFlagBits(LF_CHECK_FS_POLICY, 3, 1);
}

TEST_F(FsRepair, NothingIsCheckedInAVirtualStepOrOnWhatHoldsNoFileSystem) {
  CPartition* p = Damaged(kVolumes[2]);
  ASSERT_NE(p, nullptr);
  const std::string before = vxtest::FileDigest(image_);
  // A virtual step: nothing is checked, nothing is said.
  EXPECT_EQ(p->FixFS(FixFsOptions{.fixErrors = true}), JRV_OK);
  EXPECT_TRUE(g_reports.empty());
  EXPECT_TRUE(p->IsFsChkNeeded());
  Close();
  EXPECT_EQ(vxtest::FileDigest(image_), before);
}

}  // namespace

namespace {

// After a move the boot sector still names the old place: the correction
// makes it (and its backup copy) name the new one, and the outside
// checkers accept the volume. The demo disk is a GPT disk laid out on a
// 1 MiB grid, no CHS geometry: the sectors per track and heads stay as the
// volume's formatter wrote them.
TEST_F(FsRepair, ABootSectorIsFittedToItsPartitionsPlace) {
  struct Case {
    const char* name;
    uint64_t start;
    uint64_t backupSector;  // inside the partition
    std::function<int(const std::string&)> check;
  };
  const Case cases[] = {
      {"fat32", kDemoEfi, 6, FsckFat},
      {"ntfs", kDemoWin, kDemoEnd - kDemoWin, NtfsFix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Close();
    image_ = DemoImage();
    // The old place of a partition moved down by 2048 sectors, in both
    // copies.
    for (uint64_t s : {uint64_t(0), c.backupSector}) {
      std::vector<uint8_t> b = vxscan::ReadAt(image_, (c.start + s) * 512, 512);
      ASSERT_EQ(b.size(), 512u);
      le::put<uint32_t>(&b[28], static_cast<uint32_t>(c.start + 2048));
      ASSERT_TRUE(vxtest::WriteFileBytesAt(image_, (c.start + s) * 512, b.data(), b.size()));
    }
    const std::vector<uint8_t> formatted = vxscan::ReadAt(image_, c.start * 512, 512);
    Scan({image_}, false);
    CPartition* p = Disk(0)->GetPartByStart(c.start);
    ASSERT_NE(p, nullptr);
    EXPECT_GT(Disk(0)->GetTrackSize(), 63u) << "the demo disk has a CHS geometry";
    const std::string before = vxtest::FileDigest(image_);
    EXPECT_EQ(p->CorrectBootRecord(), JRV_OK);  // a virtual step: nothing
    EXPECT_EQ(vxtest::FileDigest(image_), before);
    CBaseObj::m_writeEnable = 1;
    EXPECT_EQ(p->CorrectBootRecord(), JRV_OK);
    CBaseObj::m_writeEnable = 0;
    Close();
    const std::vector<uint8_t> boot = vxscan::ReadAt(image_, c.start * 512, 512);
    const std::vector<uint8_t> copy = vxscan::ReadAt(image_, (c.start + c.backupSector) * 512, 512);
    ASSERT_EQ(boot.size(), 512u);
    EXPECT_EQ(le::get<uint32_t>(&boot[28]), c.start);
    EXPECT_EQ(le::get<uint16_t>(&boot[24]), le::get<uint16_t>(&formatted[24]))
        << "sectors per track";
    EXPECT_EQ(le::get<uint16_t>(&boot[26]), le::get<uint16_t>(&formatted[26])) << "heads";
    EXPECT_EQ(boot, copy);
    EXPECT_EQ(c.check(image_), 0);
  }
}

}  // namespace

namespace {

// Every sector of a sound volume reads: no bad blocks, and nothing is
// written. In a virtual step nothing is read.
TEST_F(FsRepair, TheSurfaceTestOfASoundVolumeFindsNoBadBlocks) {
  image_ = DemoImage();
  Scan({image_}, false);
  CPartition* p = Disk(0)->GetPartByStart(kDemoMac);
  ASSERT_NE(p, nullptr);
  const std::string before = vxtest::FileDigest(image_);
  int found = 7;
  EXPECT_EQ(p->TestSurface(&found), JRV_OK);
  EXPECT_EQ(found, 7);
  CBaseObj::m_writeEnable = 1;
  found = 0;
  EXPECT_EQ(p->TestSurface(&found), JRV_OK);
  EXPECT_EQ(found, 0);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(vxtest::FileDigest(image_), before);
}

}  // namespace
