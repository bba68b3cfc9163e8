// SPDX-License-Identifier: GPL-2.0-or-later
// The main road of a partition: the Mac partition's redistribution partner
// and limits, and resizes that keep the file system inside its entry at
// every moment. The table write fails (the disk refuses writes outside the
// partitions) between the entry step and the file-system step; the
// outside tools then judge the disk.
#include <gtest/gtest.h>

#include <functional>

#include "engine/stub1/model/part/redistributionpartner.h"
#include "engine/stub1/move/partitionresize.h"
#include "engine/stub1/redistribute/redistribute.h"
#include "engine/stub1/redistribute/redistributionlimits.h"
#include "engine/stub1/redistribute/redistributionplan.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/treepaths.h"

namespace mainroad_test {

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

constexpr uint64_t kPart = 131072;  // 64 MiB
constexpr uint64_t kMac = 2048, kWin = 2048 + kPart;

class MainRoad : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"sgdisk", "ntfsfix"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
    MakeDisk();
  }
  // The two formatted partitions, on a fresh image.
  void MakeDisk() {
    Close();
    image_ = Image("road.img", 0);
    image_ = Image("road.img", 160ull << 20);
    int st = 0;
    Sh("sgdisk -n 1:2048:+64M -t 1:af00 -n 2:0:+64M -t 2:0700 '" + image_ + "'", &st);
    ASSERT_EQ(st, 0);
    Scan({image_}, false);
    ASSERT_NE(Disk(0), nullptr);
    CBaseObj::m_writeEnable = 1;
    const struct {
      uint64_t start;
      uint8_t fs;
      const char* label;
    } vols[] = {{kMac, FS_HFSPLUS, "Mac"}, {kWin, FS_NTFS, "Win"}};
    for (const auto& v : vols) {
      std::string label = v.label;
      bool supported = false;
      ASSERT_EQ(Disk(0)->GetPartByStart(v.start)->FormatOmvlSdk(
                    v.fs, reinterpret_cast<uint8_t*>(label.data()), 0, 1, supported, 0),
                JRV_OK);
    }
    CBaseObj::m_writeEnable = 0;
    Scan({image_}, false);
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }
  std::string HfsCheck(uint64_t start, uint64_t sectors, int* st) {
    const std::string checker = vxtest::BinaryDir() + "/engine/vantryx-fsck-hfs";
    return Sh("'" + checker + "' -n --offset " + std::to_string(start * 512) + " --length " +
                  std::to_string(sectors * 512) + " '" + image_ + "'",
              st);
  }
  // Every write outside the two partitions fails: the GPT's copies at
  // both ends of the disk stay as they were.
  void FailTableWrites() {
    for (auto* g : guards_)
      g->failWhere = [](uint64_t sector) { return sector < kMac || sector >= kWin + kPart; };
  }
  std::string image_;
};

TEST_F(MainRoad, TheMacPartitionRedistributesWithTheWindowsPartition) {
  CPartition* mac = Disk(0)->GetPartByStart(kMac);
  CPartition* win = Disk(0)->GetPartByStart(kWin);
  ASSERT_TRUE(mac && win);
  ACT_FLAGS f{};
  ASSERT_EQ(mac->GetActionFlags(&f, 1), JRV_OK);
  EXPECT_TRUE((static_cast<uint32_t>(f.word[1]) >> 19) & 1u);
  EXPECT_TRUE(mac->IsActionEnable(CPartition::ACTION_RESIZE));
  EXPECT_TRUE(mac->IsActionEnable(CPartition::ACTION_MOVE));
  EXPECT_FALSE(mac->IsActionEnable(static_cast<CPartition::partActionFlag>(12)));
  uint64_t lo = 0, hi = 0;
  CPartition* partner = nullptr;
  ASSERT_EQ(RedistributionLimits(mac, &lo, &hi, &partner), JRV_OK);
  EXPECT_EQ(partner, win);
  EXPECT_GE(lo, mac->GetMinSize(nullptr, 1));
  EXPECT_LT(lo, kPart);
  // The limits are whole 4 KiB units the walk reaches: the largest size
  // leaves the partner, started on the disk's grid, at least its minimum,
  // and one unit more would not.
  const uint64_t partFormula = kPart + kPart - win->GetMinSize(nullptr, 1);
  EXPECT_EQ(lo % 8, 0u);
  EXPECT_EQ(hi % 8, 0u);
  EXPECT_LE(hi, partFormula);
  EXPECT_GT(hi + Disk(0)->GetCylinderSize() + 8, partFormula);
  std::vector<ChainPlacement> plan;
  EXPECT_TRUE(PlanRedistribution(mac, {win}, hi, &plan));
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_GE(plan[0].size, win->GetMinSize(nullptr, 1));
  EXPECT_EQ(plan[0].start + plan[0].size, win->GetEnd() + 1) << "the partner keeps its end";
  EXPECT_FALSE(PlanRedistribution(mac, {win}, hi + 8, &plan));
  EXPECT_EQ(RedistributionLimits(mac, nullptr, nullptr, nullptr), JRV_E_BAD_PARAMETER);
  // The last partition has no partner and no redistribution.
  PtrsList<CPartition> between;
  between.setNoDelete(true);
  EXPECT_EQ(RedistributionPartner(win, &between), nullptr);
  EXPECT_TRUE(between.isEmpty());
}

// Shrinking, the file system shrinks before the entry: when the table write
// fails after the file-system step, the volume is smaller and clean, and
// the entry is still the old one.
TEST_F(MainRoad, AShrinkWhoseTableWriteFailsLeavesACleanSmallerVolume) {
  const uint64_t target = kPart - 20000 - 3;  // not a whole number of 4 KiB blocks
  for (uint64_t start : {kMac, kWin}) {
    SCOPED_TRACE(start);
    CPartition* p = Disk(0)->GetPartByStart(start);
    ASSERT_NE(p, nullptr);
    FailTableWrites();
    CBaseObj::m_writeEnable = 1;
    EXPECT_NE(CPartitionResize(*p).Run(
                  target, nullptr, ResizeOptionTestSurface::No, ResizeOptionChangeRegistry::Yes,
                  ResizeOptionOpenProgress::No, ResizeOptionHotResize::OfflineOnly),
              JRV_OK);
    CBaseObj::m_writeEnable = 0;
  }
  Close();
  int st = 0;
  std::string out = HfsCheck(kMac, kPart, &st);
  EXPECT_EQ(st, 0) << out;
  // The shrunk NTFS keeps its backup boot sector at its own new end: the
  // volume is what its boot sector declares, plus that sector.
  const std::vector<uint8_t> boot = vxscan::ReadAt(image_, kWin * 512, 512);
  ASSERT_EQ(boot.size(), 512u);
  const uint64_t total = le::get<uint64_t>(&boot[0x28]);
  EXPECT_LE(total + 1, target);
  ASSERT_TRUE(vxtest::ExtractRange(image_, kWin * 512, (total + 1) * 512, image_ + ".ntfs"));
  out = Sh("ntfsfix -n '" + image_ + ".ntfs'", &st);
  EXPECT_EQ(st, 0) << out;
  out = Sh("ntfsresize --info --no-action -f '" + image_ + ".ntfs'", &st);
  EXPECT_NE(out.find("Current volume size"), std::string::npos) << out;
  out = Sh("sgdisk -v '" + image_ + "'");
  EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
  out = Sh("sgdisk -i 1 '" + image_ + "'");
  EXPECT_NE(out.find("Last sector: " + std::to_string(kMac + kPart - 1)), std::string::npos) << out;
}

// Growing, the entry grows first: when its table write fails the file
// system is never touched.
TEST_F(MainRoad, AGrowWhoseTableWriteFailsTouchesNothing) {
  CPartition* win = Disk(0)->GetPartByStart(kWin);
  ASSERT_NE(win, nullptr);
  const std::string before = vxtest::FileDigest(image_);
  FailTableWrites();
  CBaseObj::m_writeEnable = 1;
  EXPECT_NE(
      CPartitionResize(*win).Run(kPart + 20000, nullptr, ResizeOptionTestSurface::No,
                                 ResizeOptionChangeRegistry::Yes, ResizeOptionOpenProgress::No,
                                 ResizeOptionHotResize::OfflineOnly),
      JRV_OK);
  CBaseObj::m_writeEnable = 0;
  EXPECT_EQ(win->GetSize(), kPart);
  Close();
  EXPECT_EQ(vxtest::FileDigest(image_), before);
}

// Damage that the outside tools see: the HFS+ header's free-block count
// off by seven (sleuthkit's allocated blocks disagree), the NTFS alternate
// boot sector zeroed (ntfsfix -n reports it BAD).
void DamageHfsFreeCount(const std::string& image, uint64_t start) {
  std::vector<uint8_t> vh = vxscan::ReadAt(image, start * 512 + 1024, 512);
  ASSERT_EQ(vh.size(), 512u);
  be::put<uint32_t>(&vh[0x30], be::get<uint32_t>(&vh[0x30]) + 7);
  ASSERT_TRUE(vxtest::WriteFileBytesAt(image, start * 512 + 1024, vh.data(), vh.size()));
}
void DamageNtfsBackupBoot(const std::string& image, uint64_t start, uint64_t sectors) {
  const std::vector<uint8_t> zero(512, 0);
  ASSERT_TRUE(
      vxtest::WriteFileBytesAt(image, (start + sectors - 1) * 512, zero.data(), zero.size()));
}

// A volume whose check finds damage is neither shrunk nor grown: the
// check's finding is the answer and not one byte of the disk changes, with
// the check policy at its default (once) and at always.
TEST_F(MainRoad, ADamagedVolumeIsNeverResized) {
  struct Case {
    const char* name;
    uint64_t start;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"hfs", kMac, [&] { DamageHfsFreeCount(image_, kMac); }},
      {"ntfs", kWin, [&] { DamageNtfsBackupBoot(image_, kWin, kPart); }},
  };
  for (const Case& c : cases) {
    for (uint32_t policy : {1u, 2u}) {
      for (uint64_t size : {kPart - 30000, kPart + 10000}) {
        SCOPED_TRACE(std::string(c.name) + " policy " + std::to_string(policy) + " size " +
                     std::to_string(size));
        MakeDisk();
        c.damage();
        Scan({image_}, false);
        EngineSettings::m_Layout.setFlagBits(LF_CHECK_FS_POLICY, 3, policy);
        const std::string before = vxtest::FileDigest(image_);
        CPartition* p = Disk(0)->GetPartByStart(c.start);
        ASSERT_NE(p, nullptr);
        CBaseObj::m_writeEnable = 1;
        EXPECT_EQ(CPartitionResize(*p).Run(
                      size, nullptr, ResizeOptionTestSurface::No, ResizeOptionChangeRegistry::Yes,
                      ResizeOptionOpenProgress::No, ResizeOptionHotResize::OfflineOnly),
                  JRV_E_INCOMPATIBLE_DATA);
        CBaseObj::m_writeEnable = 0;
        EXPECT_EQ(p->GetSize(), kPart);
        Close();
        EXPECT_EQ(vxtest::FileDigest(image_), before);
      }
    }
  }
}

// An HFS+ volume shrunk to a size that is not a whole number of its
// blocks grows again after its entry was enlarged, and shrinks once more;
// the checker passes it after every step. The engine's table write fails
// here, so sgdisk makes each entry change the commit would have made: the
// entry grows before the file system, and shrinks after it.
TEST_F(MainRoad, AnHfsVolumeShrinksGrowsAndShrinksAgain) {
  const uint64_t sizes[] = {kPart - 20000 - 3, kPart, kPart - 30000 - 5};
  auto setEntry = [&](uint64_t sectors) {
    int st = 0;
    const std::string out =
        Sh("sgdisk -d 1 -n 1:" + std::to_string(kMac) + ":" + std::to_string(kMac + sectors - 1) +
               " -t 1:af00 '" + image_ + "'",
           &st);
    ASSERT_EQ(st, 0) << out;
  };
  uint64_t entry = kPart;
  for (uint64_t size : sizes) {
    SCOPED_TRACE(size);
    if (size > entry) {
      Close();
      setEntry(entry = size);
      Scan({image_}, false);
      ASSERT_NE(Disk(0), nullptr);
    }
    CPartition* mac = Disk(0)->GetPartByStart(kMac);
    ASSERT_NE(mac, nullptr);
    ASSERT_EQ(mac->GetSize(), entry);
    CBaseObj::m_writeEnable = 1;
    CPartitionResize(*mac).Run(size, nullptr, ResizeOptionTestSurface::No,
                               ResizeOptionChangeRegistry::Yes, ResizeOptionOpenProgress::No,
                               ResizeOptionHotResize::OfflineOnly);
    CBaseObj::m_writeEnable = 0;
    Close();
    setEntry(entry = size);
    int st = 0;
    const std::string out = HfsCheck(kMac, size, &st);
    EXPECT_EQ(st, 0) << out;
    // The volume ends inside its entry and fills it but for less than one
    // block and the alternate header's sectors.
    const std::vector<uint8_t> vh = vxscan::ReadAt(image_, kMac * 512 + 1024, 512);
    ASSERT_EQ(vh.size(), 512u);
    const uint64_t bytes = uint64_t(be::get<uint32_t>(&vh[0x28])) * be::get<uint32_t>(&vh[0x2C]);
    EXPECT_LE(bytes, size * 512);
    EXPECT_GT(bytes + 4096 + 1024, size * 512);
    Scan({image_}, false);
    ASSERT_NE(Disk(0), nullptr);
  }
  int st = 0;
  const std::string out = Sh("sgdisk -v '" + image_ + "'", &st);
  EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
}

}  // namespace

}  // namespace mainroad_test
