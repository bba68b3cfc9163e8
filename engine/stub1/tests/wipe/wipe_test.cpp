// SPDX-License-Identifier: GPL-2.0-or-later
// Wiping partitions and disks of image files, judged from outside: the
// bytes of the wiped ranges, the tables (sgdisk, sfdisk), the report sector
// of a disk wipe, and for a free-space wipe the checkers of the three file
// systems and the content of every file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/api/actblocks_disk.h"
#include "engine/base/enginestate.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/stub1/model/part/part_autolock.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/wipe/diskspeed.h"
#include "engine/stub1/wipe/diskwipe.h"
#include "engine/stub1/wipe/partwipe.h"
#include "engine/stub1/wipe/wipe_bitmap.h"
#include "engine/wiper/wiper.h"
#include "mirel/errorcodes.h"
#include "polder/cnafile.h"
#include "testsupport/filedigest.h"
#include "testsupport/files.h"
#include "testsupport/treepaths.h"

namespace wipe_test {

// The manager's memory of a confirmed break, which outlives the test that
// broke off a wipe.

namespace {

using vxscan::kDemoEfi;
using vxscan::kDemoEnd;
using vxscan::kDemoMac;
using vxscan::kDemoWin;
using vxscan::ReadAt;
using vxscan::Sh;

// A small GPT disk: two partitions, each filled with its own byte, and a
// free block at the end.
constexpr uint64_t kSmallMiB = 8;
constexpr uint64_t kP1 = 2048, kP1End = 6143, kP2 = 6144, kP2End = 12287;

bool AllBytes(const std::vector<uint8_t>& bytes, uint8_t value) {
  for (uint8_t b : bytes)
    if (b != value) return false;
  return !bytes.empty();
}

class Wipe : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    savedCritAns_ = CritAns;
  }
  void TearDown() override {
    CritAns = savedCritAns_;
    CBaseObj::m_writeEnable = 0;
    BrkClear();
    BrkClear();
    ScanTest::TearDown();
  }

  std::string SmallDisk() {
    std::string image = Image("small.img", kSmallMiB << 20);
    int st = 0;
    Sh("sgdisk -n 1:" + std::to_string(kP1) + ":" + std::to_string(kP1End) + " -t 1:0700 -n 2:" +
           std::to_string(kP2) + ":" + std::to_string(kP2End) + " -t 2:0700 '" + image + "'",
       &st);
    EXPECT_EQ(st, 0);
    Fill(image, kP1, kP1End + 1 - kP1, 0x11);
    Fill(image, kP2, kP2End + 1 - kP2, 0x22);
    return image;
  }
  static void Fill(const std::string& image, uint64_t first, uint64_t count, uint8_t byte) {
    const std::vector<uint8_t> bytes(count * 512, byte);
    ASSERT_TRUE(vxtest::WriteFileBytesAt(image, first * 512, bytes.data(), bytes.size()));
  }
  static std::vector<uint8_t> Sectors(const std::string& image, uint64_t first, uint64_t count) {
    return ReadAt(image, first * 512, count * 512);
  }

  CRITANS_PROC savedCritAns_ = nullptr;
};

// ---- partition wipe ----------------------------------------------------------

TEST_F(Wipe, APartitionWipeLeavesTheLastPatternAndTouchesNothingElse) {
  const std::string image = SmallDisk();
  const std::string table = Sh("sgdisk -p '" + image + "' | tail -n 3");
  Scan({image}, false);
  CPartition* part = Disk(0) ? Disk(0)->GetPartByStart(kP1) : nullptr;
  ASSERT_NE(part, nullptr);
  CBaseObj::m_writeEnable = 1;
  // German VSltR: six alternating passes, the last 0xAA, verified.
  EXPECT_EQ(
      CPartitionWipe(*part).Wipe(PartitionWipeOptions{.allSectors = true, .fsFreeSpace = true}, 4,
                                 100, 0, nullptr, nullptr),
      JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_TRUE(AllBytes(Sectors(image, kP1, kP1End + 1 - kP1), 0xAA));
  EXPECT_TRUE(AllBytes(Sectors(image, kP2, kP2End + 1 - kP2), 0x22));
  EXPECT_EQ(Sh("sgdisk -p '" + image + "' | tail -n 3"), table);
  EXPECT_NE(Sh("sgdisk -v '" + image + "'").find("No problems found"), std::string::npos);
}

TEST_F(Wipe, APartitionWipeWhileSimulatingWritesNothing) {
  const std::string image = SmallDisk();
  const std::string before = vxtest::FileDigest(image);
  Scan({image}, true);
  CPartition* part = Disk(0) ? Disk(0)->GetPartByStart(kP1) : nullptr;
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(
      CPartitionWipe(*part).Wipe(PartitionWipeOptions{.allSectors = true, .fsFreeSpace = true}, 6,
                                 0, 0, nullptr, nullptr),
      JRV_OK);
  Close();
  EXPECT_EQ(vxtest::FileDigest(image), before);
}

TEST_F(Wipe, TheCustomRequestExpandsItsPatternTable) {
  _WIPEPARAMS p{};
  p.groupPasses = 2;
  p.setCount = 2;
  p.patterns[0] = 0xA1;
  p.patterns[1] = 0xB2;
  p.passes[0] = 3;
  p.passes[1] = 1;
  uint32_t count = 0;
  uint8_t* bytes = nullptr;
  uint32_t* passes = nullptr;
  CPartitionWipe::TranslateWipeExParams(&p, count, &bytes, &passes);
  std::unique_ptr<uint8_t[]> ownBytes(bytes);
  std::unique_ptr<uint32_t[]> ownPasses(passes);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0xA1, 0xB2, 0xA1, 0xB2}));
  EXPECT_EQ(std::vector<uint32_t>(passes, passes + 4), (std::vector<uint32_t>{3, 1, 3, 1}));
  p.groupPasses = 0;  // counts as once
  CPartitionWipe::TranslateWipeExParams(&p, count, &bytes, &passes);
  std::unique_ptr<uint8_t[]> again(bytes);
  std::unique_ptr<uint32_t[]> againPasses(passes);
  EXPECT_EQ(count, 2u);
}

// ---- disk wipe and its report --------------------------------------------

TEST_F(Wipe, AWholeDiskWipeWithTheReportLeavesTheReportInSectorZero) {
  const std::string image = SmallDisk();
  Scan({image}, false);
  ASSERT_NE(Disk(0), nullptr);
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(CDiskWipe(*Disk(0)).Wipe(DiskWipeOptions{.wholeDisk = true, .report = true}, 9, 0,
                                     "LAB-7", 0, 0, nullptr, nullptr),
            JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  const std::vector<uint8_t> sector = Sectors(image, 0, 1);
  ASSERT_EQ(sector.size(), 512u);
  EXPECT_EQ(sector[63], 2);
  EXPECT_EQ(sector[510], 0x55);
  EXPECT_EQ(sector[511], 0xAA);
  const std::string text(reinterpret_cast<const char*>(&sector[64]));
  EXPECT_NE(text.find("\r\nHDD S/N:   "), std::string::npos) << text;
  EXPECT_NE(text.find("Method:    Halvern's algorithm\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Started:   "), std::string::npos) << text;
  EXPECT_NE(text.find("Ended:     "), std::string::npos) << text;
  EXPECT_NE(text.find("Status:    SUCCESS\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("System ID: LAB-7\r\n"), std::string::npos) << text;
  // Every other sector holds the last pass: 0xAA.
  EXPECT_TRUE(AllBytes(Sectors(image, 1, (kSmallMiB << 11) - 1), 0xAA));
  // An MBR without partitions, as sfdisk reads it.
  const std::string dump = Sh("sfdisk -d '" + image + "' 2>&1");
  EXPECT_NE(dump.find("label: dos"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("small.img1"), std::string::npos) << dump;
}

TEST_F(Wipe, AWipeBrokenOffLeavesAFailedReport) {
  const std::string image = SmallDisk();
  Scan({image}, false);
  ASSERT_NE(Disk(0), nullptr);
  CBaseObj::m_writeEnable = 1;
  // The user asks to stop while the first pass writes, and agrees when
  // asked: the wiper stops before its next full chunk.
  CritAns = [](uint32_t code, void*) -> int32_t { return code == 3 ? 1 : 0; };
  guards_[0]->failWhere = [](uint64_t first) {
    if (first == 1) SetBreak();
    return false;
  };
  uint8_t patterns[] = {0x00, 0xFF, 0x3C, 0x5A, 0x66};
  uint32_t passes[] = {1, 2, 1, 1, 1};
  EXPECT_EQ(CDiskWipe(*Disk(0)).Wipe(DiskWipeOptions{.wholeDisk = true, .report = true}, 255, 0,
                                     nullptr, 5, 5, patterns, passes),
            JRV_E_BROKEN_BY_USER);
  CBaseObj::m_writeEnable = 0;
  BrkClear();
  Close();
  const std::vector<uint8_t> sector = Sectors(image, 0, 1);
  ASSERT_EQ(sector.size(), 512u);
  EXPECT_EQ(sector[63], 4);
  const std::string text(reinterpret_cast<const char*>(&sector[64]));
  EXPECT_NE(text.find("Status:    FAILED\r\n"), std::string::npos) << text;
  // Four of the five rows, a space instead of a line break, the total of all.
  EXPECT_NE(text.find("1 Pass - 00 (1), 2 Pass - FF (2), 1 Pass - 3C (3), 1 Pass - 5A (4), "
                      "Total Passes=6\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Method:    Custom\r\n"), std::string::npos) << text;
}

TEST_F(Wipe, AFreeSpaceDiskWipeKeepsEveryPartition) {
  const std::string image = SmallDisk();
  Scan({image}, false);
  ASSERT_NE(Disk(0), nullptr);
  CBaseObj::m_writeEnable = 1;
  uint8_t pattern = 0xE7;
  uint32_t pass = 1;
  // The partitions hold no file system the engine reads, so any of their
  // sectors may hold data: a free-space wipe keeps them whole and takes
  // only the free block at the end.
  EXPECT_EQ(CDiskWipe(*Disk(0)).Wipe(DiskWipeOptions{}, 255, 100, nullptr, 1, 0, &pattern, &pass),
            JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  // The tables survive a free-space wipe: the disk's own sectors are used.
  EXPECT_NE(Sh("sgdisk -v '" + image + "'").find("No problems found"), std::string::npos);
  EXPECT_TRUE(AllBytes(Sectors(image, kP2End + 1, 100), 0xE7));
  EXPECT_TRUE(AllBytes(Sectors(image, kP1, kP1End + 1 - kP1), 0x11));
  EXPECT_TRUE(AllBytes(Sectors(image, kP2, kP2End + 1 - kP2), 0x22));
}

// ---- speed measurement -----------------------------------------------------

TEST_F(Wipe, TheSpeedIsMeasuredInFreeSpaceAndLeavesEveryByte) {
  // One small partition and 150 MiB of free space holding data of its own.
  const std::string image = Image("speed.img", 160ull << 20);
  int st = 0;
  Sh("sgdisk -n 1:2048:6143 -t 1:0700 '" + image + "'", &st);
  ASSERT_EQ(st, 0);
  Fill(image, 8192, 0x40000, 0x5C);
  const std::string before = vxtest::FileDigest(image);
  Scan({image}, false);
  ASSERT_NE(Disk(0), nullptr);
  CBaseObj::m_writeEnable = 1;
  RWBLOCK_PERFORMANCE_INFO first{};
  const JRV_STATUS rc = CDiskSpeed(*Disk(0)).GetDiskRWBlockPerformanceInfo(&first);
  // A machine too fast to time 64 MiB in a hundredth of a second has no
  // figure to give; either way nothing may change on the disk.
  if (rc == JRV_OK) {
    EXPECT_GT(first.readSpeed, 0u);
    EXPECT_GT(first.writeSpeed, 0u);
    const uint32_t writes = Writes();
    RWBLOCK_PERFORMANCE_INFO second{};
    EXPECT_EQ(CDiskSpeed(*Disk(0)).GetDiskRWBlockPerformanceInfo(&second), JRV_OK);
    EXPECT_EQ(second.readSpeed, first.readSpeed);
    EXPECT_EQ(Writes(), writes) << "the second call measured again";
  } else {
    EXPECT_EQ(rc, JRV_E_NO_PERFORMANCE_AREA);
  }
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(vxtest::FileDigest(image), before);
}

// Without a large free block the speed is measured inside the first large
// partition, held locked for writing for the call: its bytes read and
// written back unchanged, its lock and the permission to lock it as they
// were. A partition locked already by a caller that did not enable its
// locking is not written at all; one the engine holds locked is used as
// it is and stays locked.
TEST_F(Wipe, WithoutAFreeBlockTheSpeedIsMeasuredInALockedPartition) {
  const std::string image = Image("full.img", 160ull << 20);
  int st = 0;
  Sh("sgdisk -n 1:2048:0 -t 1:0700 '" + image + "'", &st);
  ASSERT_EQ(st, 0);
  const std::vector<uint8_t> data(0x21000 * 512, 0x6D);
  ASSERT_TRUE(vxtest::WriteFileBytesAt(image, 2048 * 512, data.data(), data.size()));
  const std::string before = vxtest::FileDigest(image);

  enum class Held { None, ByAnUnenabledLock, ByTheEngine };
  for (Held held : {Held::ByAnUnenabledLock, Held::None, Held::ByTheEngine}) {
    SCOPED_TRACE(static_cast<int>(held));
    Scan({image}, false);
    CPartition* part = Disk(0)->GetPartByStart(2048);
    ASSERT_NE(part, nullptr);
    ASSERT_GE(part->GetSize(), 0x40000u);
    ASSERT_FALSE(part->IsLockEnable());
    if (held == Held::ByAnUnenabledLock) {
      ASSERT_EQ(part->LockToRead(), JRV_OK);
    }
    if (held == Held::ByTheEngine) {
      part->EnableLock();
      ASSERT_EQ(part->LockToWrite(WriteLock::Plain), JRV_OK);
    }
    CBaseObj::m_writeEnable = 1;
    RWBLOCK_PERFORMANCE_INFO info{};
    const JRV_STATUS rc = CDiskSpeed(*Disk(0)).GetDiskRWBlockPerformanceInfo(&info);
    CBaseObj::m_writeEnable = 0;
    if (held == Held::ByAnUnenabledLock) {
      EXPECT_EQ(rc, JRV_E_INTERNAL);
      EXPECT_EQ(Writes(), 0u);
      EXPECT_EQ(part->GetLockCount(), 1u);
      part->UnLock();
    } else {
      // A machine too fast to time 64 MiB in a hundredth of a second has
      // no figure to give; the partition was written either way.
      if (rc == JRV_OK) {
        EXPECT_GT(info.readSpeed, 0u);
        EXPECT_GT(info.writeSpeed, 0u);
      } else {
        EXPECT_EQ(rc, JRV_E_NO_PERFORMANCE_AREA);
      }
      EXPECT_GT(Writes(), 0u);
      EXPECT_EQ(part->GetLockCount(), held == Held::ByTheEngine ? 1u : 0u);
      EXPECT_EQ(part->IsLockEnable(), held == Held::ByTheEngine);
    }
    if (held == Held::ByTheEngine) {
      part->UnLock();
      part->DisableLock();
    }
    Close();
    EXPECT_EQ(vxtest::FileDigest(image), before);
  }
}

// The scoped lock: at most one lock, released the way it was taken.
TEST_F(Wipe, TheScopedLockHoldsOneLockAndReleasesIt) {
  const std::string image = SmallDisk();
  Scan({image}, true);
  CPartition* first = Disk(0)->GetPartByStart(kP1);
  CPartition* second = Disk(0)->GetPartByStart(kP2);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  {
    CPartition::CAutoLock lock;
    EXPECT_TRUE(lock.LockAllowed(first));
    EXPECT_FALSE(lock.LockAllowed(nullptr));
    EXPECT_EQ(lock.LockToRead(nullptr), JRV_E_DENIED);
    EXPECT_EQ(lock.LockToRead(first), JRV_OK);
    EXPECT_EQ(first->GetLockCount(), 1u);
    // A second lock on the same object is refused and leaves the first.
    EXPECT_EQ(lock.LockToWriteEx(second), JRV_E_DENIED);
    EXPECT_EQ(lock.LockToWrite(first, WriteLock::Plain), JRV_E_DENIED);
    EXPECT_EQ(second->GetLockCount(), 0u);
    EXPECT_EQ(first->GetLockCount(), 1u);
    lock.UnLock();
    EXPECT_EQ(first->GetLockCount(), 0u);
    EXPECT_EQ(lock.LockToWriteEx(second), JRV_OK);
    EXPECT_EQ(second->GetLockCount(), 1u);
  }
  EXPECT_EQ(second->GetLockCount(), 0u);
}

TEST_F(Wipe, ADiskWithoutALargeFreeBlockHasNoSpeed) {
  const std::string image = SmallDisk();
  Scan({image}, true);
  ASSERT_NE(Disk(0), nullptr);
  RWBLOCK_PERFORMANCE_INFO info{};
  EXPECT_EQ(CDiskSpeed(*Disk(0)).GetDiskRWBlockPerformanceInfo(&info), JRV_E_NO_PERFORMANCE_AREA);
  EXPECT_EQ(CDiskSpeed(*Disk(0)).GetDiskRWBlockPerformanceInfo(nullptr), JRV_E_BAD_PARAMETER);
  _WIPE_PARAMETERS p{};
  p.tableOnly = 1;
  long long time = 77;
  EXPECT_EQ(CDiskWipe(*Disk(0)).GetWipeEstimationTime(&p, time), JRV_OK);
  EXPECT_EQ(time, 77);
}

// ---- bitmaps ---------------------------------------------------------------

TEST_F(Wipe, DiskBitmapsKeepTheFirstSectorWhenAsked) {
  const std::string image = SmallDisk();
  Scan({image}, false);
  ASSERT_NE(Disk(0), nullptr);
  const uint64_t size = Disk(0)->GetSize();
  for (bool keep : {true, false}) {
    IWipeBitmap* bitmap = nullptr;
    ASSERT_EQ(CreateWipeBitmap(Disk(0), keep ? static_cast<uint32_t>(WIPE_BITMAP_KEEP_FIRST) : 0u,
                               &bitmap),
              0u);
    uint64_t start = 9, count = 9;
    EXPECT_EQ(bitmap->GetContinuesBlock(0, start, count, IWipeBitmap::Free), 0u);
    EXPECT_EQ(start, keep ? 1u : 0u);
    EXPECT_EQ(count, size - start);
    DestroyWipeBitmap(bitmap);
  }
  IWipeBitmap* none = reinterpret_cast<IWipeBitmap*>(0x1);
  EXPECT_EQ(CreateWipeBitmap(nullptr, 0, &none), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(CreateWipeBitmap(Disk(0), 0, nullptr), JRV_E_BAD_PARAMETER);
}

}  // namespace

}  // namespace wipe_test
