// SPDX-License-Identifier: GPL-2.0-or-later
// The manager's look-ups of objects the host names without a handle (the
// system partition by the disk layer's system drive, a partition by its
// layout path, a partition's locator), and its small services: the item
// kind check, throttled disks released, the fail-safe switch. The disks
// are MBR images sfdisk lays out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/stubfileinfo.h"
#include "engine/base/handles.h"
#include "engine/base/operstatistic.h"
#include "engine/base/progressoplist.h"
#include "engine/fdisk/fdiskitem.h"
#include "engine/fdisk/fdiskmanager.h"
#include "engine/platform/bios/bioheritage.h"
#include "engine/stub1/actions/omvpath.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/progresstable.h"
#include "engine/stub1/tests/scan_fixture.h"

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

class SysObjects : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Disk 0: a primary partition and an extended one with two logicals;
    // disks 1 and 2: one partition at 2048 each.
    std::vector<std::string> images;
    images.push_back(Image("d0.img", 32ull << 20));
    int st = 0;
    Sh("printf 'label: dos\\nstart=2048, size=10240, type=83\\nstart=22528, size=40960, "
       "type=5\\nstart=24576, size=8192, type=83\\nstart=34816, size=8192, type=83\\n' | "
       "sfdisk --no-reread --no-tell-kernel '" +
           images.back() + "'",
       &st);
    ASSERT_EQ(st, 0);
    for (int i = 1; i <= 2; ++i) {
      images.push_back(Image("d" + std::to_string(i) + ".img", 16ull << 20));
      Sh("printf 'label: dos\\nstart=2048, size=8192, type=83\\n' | "
         "sfdisk --no-reread --no-tell-kernel '" +
             images.back() + "'",
         &st);
      ASSERT_EQ(st, 0);
    }
    Scan(images);
    if (HasFatalFailure()) return;
    std::memcpy(savedLetters_, _PartLetters, sizeof savedLetters_);
    savedSystem_ = _SystemDrive;
  }
  void TearDown() override {
    std::memcpy(_PartLetters, savedLetters_, sizeof savedLetters_);
    _SystemDrive = savedSystem_;
    ScanTest::TearDown();
  }

  // The partition gets drive letter C, and the disk layer reports it as
  // the system drive when `system` is set.
  void LetterC(CPartition* part, bool system) {
    constexpr uint32_t kDeviceCode = 0x301;
    _PartLetters[0] = 0x101;
    _PartLetters[1] = 0x201;
    _PartLetters[2] = kDeviceCode;
    part->SetLetter(kDeviceCode);
    _SystemDrive = system ? kDeviceCode : 0x100;
  }

  std::string Locator(CPartition* part) {
    std::vector<uint8_t> block(sizeof(_STUB_FILE_INFO), 0);
    block[0] = 1;
    const uint64_t handle = HandleOf(part);
    std::memcpy(block.data() + 1, &handle, 8);
    EXPECT_EQ(GetOmvPath(man_, block.data(), static_cast<uint32_t>(block.size())), JRV_OK);
    return reinterpret_cast<const char*>(block.data() + offsetof(_STUB_FILE_INFO, path));
  }

  uint32_t savedLetters_[26] = {};
  uint32_t savedSystem_ = 0;
};

TEST_F(SysObjects, TheLayoutPathNamesAPartitionAndItsRest) {
  CDisk* d0 = comp_->GetDiskByNumber(0);
  CDisk* d2 = comp_->GetDiskByNumber(2);
  ASSERT_NE(d0, nullptr);
  ASSERT_NE(d2, nullptr);
  CPartition* first = d0->GetPartByNumber(1);
  CPartition* at2048 = d2->GetPartByStart(2048);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(at2048, nullptr);
  struct Case {
    const char* path;
    uint32_t restSize;
    CPartition* want;
    const char* rest;
  };
  const Case cases[] = {
      {"omvl://hard0/partition1/dir/file", 64, first, "/dir/file"},
      // No separator after the partition number: nothing, the whole path.
      {"omvl://hard0/partition1", 64, nullptr, "omvl://hard0/partition1"},
      {"OMVL:\\\\HARD2\\PARTSTART2048\\Dir\\File", 64, at2048, "\\Dir\\File"},
      // The rest must fit with its zero; otherwise the path, cut.
      {"omvl://hard0/partition1/dir/file", 9, nullptr, "omvl://h"},
      {"omvl://hard0/partition1/dir/file", 10, first, "/dir/file"},
      {"omvl://hard7/partition1/x", 64, nullptr, "omvl://hard7/partition1/x"},
      {"omvl://hard0/partition9/x", 64, nullptr, "omvl://hard0/partition9/x"},
      {"omvl:/hard0/partition1/x", 64, nullptr, "omvl:/hard0/partition1/x"},
      {"omvl://hard0/volume1/x", 64, nullptr, "omvl://hard0/volume1/x"},
      {"omvl://hardx/partition1/x", 64, nullptr, "omvl://hardx/partition1/x"},
      // No backup partition on these disks.
      {"omvl://(Backup_Kist)/x", 64, nullptr, "omvl://(Backup_Kist)/x"},
      {"omvl:", 64, nullptr, "omvl:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + std::to_string(c.restSize));
    char rest[64];
    std::memset(rest, 'z', sizeof rest);
    EXPECT_EQ(man_->GetPartByLayoutPath(c.path, rest, c.restSize), c.want);
    EXPECT_STREQ(rest, c.rest);
  }
  EXPECT_EQ(man_->GetPartByLayoutPath(nullptr, nullptr, 0), nullptr);
}

// The system partition is the one with the letter of the system drive;
// the computer handle record names it with that letter.
TEST_F(SysObjects, TheSystemPartitionFollowsTheSystemDrive) {
  CPartition* part = comp_->GetDiskByNumber(1)->GetPartByStart(2048);
  ASSERT_NE(part, nullptr);
  std::vector<uint8_t> pc(1049, 0xEE);
  LetterC(part, false);
  EXPECT_EQ(man_->GetSysPart(), nullptr);
  ASSERT_EQ(man_->ActCodes(386, pc.data(), static_cast<uint32_t>(pc.size())), JRV_OK);
  uint64_t handle = 1;
  std::memcpy(&handle, pc.data() + 4, 8);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(pc[12], 0u);

  LetterC(part, true);
  EXPECT_EQ(man_->GetSysPart(), part);
  // Not mounted at "/": not the running system's, so no system disk.
  EXPECT_EQ(man_->GetSysDisk(), nullptr);
  ASSERT_EQ(man_->ActCodes(386, pc.data(), static_cast<uint32_t>(pc.size())), JRV_OK);
  std::memcpy(&handle, pc.data() + 4, 8);
  EXPECT_EQ(handle, HandleOf(part));
  EXPECT_EQ(pc[12], 'C');
  EXPECT_EQ(pc[0], 3u);
  char id[8] = {};
  EXPECT_EQ(CStubMan::GetBiosSystemID(id, sizeof id), 0);
}

// The locator names the partition by disk, volume and Linux numbers:
// logical partitions count from 1 after the four primary slots.
TEST_F(SysObjects, TheLocatorCountsLogicalsFromOne) {
  CDisk* d0 = comp_->GetDiskByNumber(0);
  CPartition* primary = d0->GetPartByStart(2048);
  CPartition* second = d0->GetPartByStart(34816);
  ASSERT_NE(primary, nullptr);
  ASSERT_NE(second, nullptr);
  const std::string p = Locator(primary), l = Locator(second);
  EXPECT_EQ(p.rfind("omv://disk0.part", 0), 0u) << p;
  EXPECT_NE(p.find(".partlog1.primaryyes"), std::string::npos) << p;
  EXPECT_EQ(l.rfind("omv://disk0.part", 0), 0u) << l;
  EXPECT_NE(l.find(".partlog2.primaryno"), std::string::npos) << l;
  // By the drive letter at the start of the path.
  LetterC(second, false);
  std::vector<uint8_t> block(sizeof(_STUB_FILE_INFO), 0);
  block[offsetof(_STUB_FILE_INFO, path)] = 'c';
  ASSERT_EQ(GetOmvPath(man_, block.data(), static_cast<uint32_t>(block.size())), JRV_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data()) + offsetof(_STUB_FILE_INFO, path)),
            l);
  // Nothing named, a letter nobody has, a short or missing block.
  std::vector<uint8_t> none(sizeof(_STUB_FILE_INFO), 0);
  none[0] = 1;
  EXPECT_EQ(GetOmvPath(man_, none.data(), static_cast<uint32_t>(none.size())),
            JRV_E_INCOMPATIBLE_DATA);
  none[0] = 0;
  none[offsetof(_STUB_FILE_INFO, path)] = 'Q';
  EXPECT_EQ(GetOmvPath(man_, none.data(), static_cast<uint32_t>(none.size())),
            JRV_E_INCOMPATIBLE_DATA);
  EXPECT_EQ(GetOmvPath(man_, none.data(), static_cast<uint32_t>(none.size()) - 1),
            JRV_E_PARAM_TOO_SMALL);
  EXPECT_EQ(GetOmvPath(man_, nullptr, static_cast<uint32_t>(none.size())), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(primary->GetOmvPath(nullptr, 10), JRV_E_BAD_PARAMETER);
}

TEST_F(SysObjects, ItemKindsThrottleAndTheFailSafeSwitch) {
  FDISK::IFDiskItem* root = manager_->GetRootItem();
  EXPECT_TRUE(CStubMan::CheckFDiskItemType(root, FDISK::FDISK_ITEM_COMPUTER));
  EXPECT_FALSE(CStubMan::CheckFDiskItemType(root, FDISK::FDISK_ITEM_MBR_DISK));
  EXPECT_TRUE(CStubMan::CheckFDiskItemType(root->GetChild(), FDISK::FDISK_ITEM_MBR_DISK));
  EXPECT_FALSE(CStubMan::CheckFDiskItemType(nullptr, FDISK::FDISK_ITEM_COMPUTER));

  CDisk* d1 = comp_->GetDiskByNumber(1);
  CDisk* d2 = comp_->GetDiskByNumber(2);
  ASSERT_EQ(d1->Throttle(1, 0, 0, 0, 0, 0), JRV_OK);
  ASSERT_TRUE(d1->IsThrottle());
  man_->UnThrottleDisks();
  EXPECT_FALSE(d1->IsThrottle());
  EXPECT_FALSE(d2->IsThrottle());

  // The restart record follows the fail-safe setting.
  for (const uint8_t mode : {0, 1, 2}) {
    SCOPED_TRACE(static_cast<int>(mode));
    EngineSettings::m_Layout.failSafeMode = mode;
    EXPECT_EQ(EngineSettings::IsRestartEnable(), mode != 0);
    EXPECT_EQ(d1->IsRestartBufferEnable() != 0, mode != 0);
  }
  man_->FreeArcsList();
  man_->CloseArcsList();
}

// The progress bracket of an operation a manager runs on its own: the
// host's progress opens with the one operation, writing is on while it
// runs, and the close tells how it ended and undoes only what the opening
// did.
std::vector<std::string> g_lines;
std::vector<uint32_t> g_opened;
uint32_t RecordOpen(_PROGRESS_OPERATION_LIST* list, void**) {
  if (list && ProgressListHolds(list, 0)) g_opened.push_back(ProgressListCode(list, 0));
  return 0;
}
uint32_t RecordLine(void*, uint32_t, uint32_t, const char* text, int32_t) {
  g_lines.push_back(text ? text : "");
  return 0;
}

TEST_F(SysObjects, TheProgressBracketUndoesWhatItDid) {
  const PROGRESS_FUNCTIONS saved = g_progressFuncs;
  g_progressFuncs.Open = RecordOpen;
  g_progressFuncs.Teletype = RecordLine;
  struct Case {
    bool existing;
    uint32_t error;
    const char* last;
  };
  for (const Case& c : {Case{false, JRV_OK, "All operations have been finished"},
                        Case{false, JRV_E_BROKEN_BY_USER, "Operation was interrupted by user"},
                        Case{true, JRV_OK, nullptr}}) {
    SCOPED_TRACE(c.error);
    g_lines.clear();
    g_opened.clear();
    COperStatistic* before = c.existing ? new COperStatistic : nullptr;
    ASSERT_EQ(CBaseObj::IsWriteEnable(), 0);
    bool created = false, enabled = false, forced = false;
    _PROGRESS_OPERATION_LIST* list = nullptr;
    man_->OpenCloseProgress(true, &created, &enabled, &forced, &list, 0, 549);
    EXPECT_EQ(created, !c.existing);
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(forced);  // the root is never virtual
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(g_opened, std::vector<uint32_t>{549});
    EXPECT_NE(g_pOperStat, nullptr);
    EXPECT_NE(CBaseObj::IsWriteEnable(), 0);
    man_->OpenCloseProgress(false, &created, &enabled, &forced, &list, c.error, 549);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(CBaseObj::IsWriteEnable(), 0);
    if (c.existing) {
      EXPECT_EQ(g_pOperStat, before);
      EXPECT_TRUE(g_lines.empty());
      delete before;
    } else {
      EXPECT_EQ(g_pOperStat, nullptr);
      ASSERT_FALSE(g_lines.empty());
      EXPECT_EQ(g_lines.back(), c.last);
    }
  }
  g_progressFuncs = saved;
}

}  // namespace
