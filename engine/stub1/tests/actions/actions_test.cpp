// SPDX-License-Identifier: GPL-2.0-or-later
// The actions a partition allows, as a table of cases over the kinds of
// partitions on an MBR disk with an extended partition, a pure GPT disk and
// the hybrid demo disk: formatted and not, mounted and not, a locked
// BitLocker volume, the extended partition and logical partitions. Then
// the redistribution partner with the small partitions between, and its
// limits against ntfsresize's own minimum.
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "engine/stub1/model/part/redistributionpartner.h"
#include "engine/stub1/redistribute/redistributionlimits.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "testsupport/filerange.h"
#include "testsupport/textpattern.h"

namespace actions_test {

namespace {

using vxscan::kDemoMac;
using vxscan::kDemoWin;
using vxscan::ScanTest;
using vxscan::Sh;

// A bit of the record: word * 32 + bit.
constexpr int W0 = 0, W1 = 32, W2 = 64;
enum : int {
  kCreate = W0 + 0,
  kMove = W0 + 9,
  kMountedFiles = W0 + 27,
  kResize = W0 + 16,
  kHide = W0 + 17,
  kActive = W0 + 18,
  kMakePrimary = W0 + 21,
  kMakeLogical = W0 + 22,
  kMbrType = W0 + 28,
  kDelete = W0 + 30,
  kReadOnlyAction = W0 + 13,
  kRedistribute = W1 + 19,
  kBackup = W2 + 8,
  kGptAttribute = W2 + 18,
  kBasicDataAttribute = W2 + 16,
};

bool Bit(const ACT_FLAGS& f, int bit) {
  return (static_cast<uint32_t>(f.word[bit / 32]) >> (bit % 32)) & 1u;
}

class Actions : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"sgdisk", "sfdisk", "mkntfs", "mkfs.fat", "ntfsresize"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }
  // Formats the partitions starting at these sectors with our own
  // formatter, then scans the disk again.
  void Format(const std::string& image, std::initializer_list<std::pair<uint64_t, uint8_t>> vols) {
    Scan({image}, false);
    CBaseObj::m_writeEnable = 1;
    for (const auto& [start, fs] : vols) {
      std::string label = "V";
      bool supported = false;
      CPartition* p = Disk(0)->GetPartByStart(start);
      ASSERT_NE(p, nullptr) << start;
      ASSERT_EQ(p->FormatOmvlSdk(fs, reinterpret_cast<uint8_t*>(label.data()), 0, 1, supported, 0),
                JRV_OK)
          << start;
    }
    CBaseObj::m_writeEnable = 0;
    Close();
  }
};

TEST_F(Actions, EachKindOfPartitionAllowsWhatItsDiskAndFileSystemPermit) {
  // MBR: an NTFS primary, an unformatted primary, an extended partition
  // with three logical NTFS partitions.
  const std::string mbr = Image("mbr.img", 128ull << 20);
  int st = 0;
  std::string out =
      Sh("printf '2048,49152,7\\n,16384,83\\n,,5\\n,24576,7\\n,24576,7\\n,24576,7\\n' | "
         "sfdisk -q '" +
             mbr + "'",
         &st);
  ASSERT_EQ(st, 0) << out;
  const std::vector<vxscan::SfPart> m = vxscan::SfdiskDump(mbr);
  ASSERT_EQ(m.size(), 6u);
  Format(
      mbr,
      {{m[0].start, FS_NTFS}, {m[3].start, FS_NTFS}, {m[4].start, FS_NTFS}, {m[5].start, FS_NTFS}});
  // GPT: an NTFS basic data partition, and one that BitLocker holds locked.
  const std::string gpt = Image("gpt.img", 96ull << 20);
  out = Sh("sgdisk -n 1:2048:+32M -t 1:0700 -n 2:0:+32M -t 2:0700 '" + gpt + "'", &st);
  ASSERT_EQ(st, 0) << out;
  const uint64_t g1 = 2048, g2 = 2048 + 65536;
  Format(gpt, {{g1, FS_NTFS}, {g2, FS_NTFS}});
  ASSERT_TRUE(vxtest::WriteFileBytesAt(gpt, g2 * 512 + 3, "-FVE-FS-", 8));
  const std::string hybrid = DemoImage();

  struct Case {
    const char* name;
    const std::string* image;
    uint64_t start;
    bool mounted;
    std::map<int, bool> want;
  };
  const Case cases[] = {
      {"MBR NTFS primary",
       &mbr,
       m[0].start,
       false,
       {{kDelete, 1},
        {kMove, 1},
        {kResize, 1},
        {kActive, 1},
        {kHide, 1},
        {kMbrType, 1},
        {kMakePrimary, 0},
        {kMountedFiles, 0},
        {kBackup, 1},
        {kGptAttribute, 0},
        {kRedistribute, 0}}},
      {"MBR NTFS primary, mounted",
       &mbr,
       m[0].start,
       true,
       {{kDelete, 1}, {kResize, 1}, {kMountedFiles, 1}, {kBackup, 1}}},
      {"MBR unformatted primary",
       &mbr,
       m[1].start,
       false,
       {{kDelete, 1},
        {kMove, 1},
        {kResize, 0},
        {kActive, 1},
        {kMbrType, 1},
        {kMountedFiles, 0},
        {kRedistribute, 0}}},
      {"MBR extended",
       &mbr,
       m[2].start,
       false,
       {{kDelete, 1},
        {kMove, 1},
        {kResize, 1},
        {kHide, 0},
        {kReadOnlyAction, 0},
        {kMbrType, 1},
        {kRedistribute, 0}}},
      {"MBR first logical",
       &mbr,
       m[3].start,
       false,
       {{kDelete, 1}, {kResize, 1}, {kActive, 0}, {kMakePrimary, 1}, {kMakeLogical, 0}}},
      {"MBR middle logical", &mbr, m[4].start, false, {{kActive, 0}, {kMakePrimary, 0}}},
      {"MBR last logical", &mbr, m[5].start, false, {{kMakePrimary, 1}, {kRedistribute, 0}}},
      {"GPT NTFS",
       &gpt,
       g1,
       false,
       {{kDelete, 1},
        {kMove, 1},
        {kResize, 1},
        {kActive, 0},
        {kMbrType, 0},
        {kMakePrimary, 0},
        {kMakeLogical, 0},
        {kGptAttribute, 1},
        {kBasicDataAttribute, 1},
        {kBackup, 1}}},
      {"GPT NTFS, mounted", &gpt, g1, true, {{kMountedFiles, 1}, {kActive, 0}}},
      {"GPT locked BitLocker",
       &gpt,
       g2,
       false,
       {{kDelete, 1}, {kMove, 0}, {kResize, 0}, {kBackup, 0}, {kRedistribute, 0}}},
      {"hybrid Mac HFS+",
       &hybrid,
       kDemoMac,
       false,
       {{kDelete, 1},
        {kMove, 1},
        {kResize, 1},
        {kActive, 1},
        {kMbrType, 1},
        {kMakePrimary, 0},
        {kMakeLogical, 0},
        {kGptAttribute, 1},
        {kRedistribute, 1}}},
      {"hybrid Mac HFS+, mounted",
       &hybrid,
       kDemoMac,
       true,
       {{kMountedFiles, 1}, {kRedistribute, 1}}},
      {"hybrid Windows NTFS, the last",
       &hybrid,
       kDemoWin,
       false,
       {{kResize, 1}, {kMove, 1}, {kActive, 1}, {kRedistribute, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scan({*c.image}, false);
    ASSERT_NE(Disk(0), nullptr);
    CPartition* p = Disk(0)->GetPartByStart(c.start);
    ASSERT_NE(p, nullptr);
    if (c.mounted) p->SetMountPath("/mnt/disk/test");
    ACT_FLAGS f{};
    ASSERT_EQ(p->GetActionFlags(&f, 1), JRV_OK);
    for (const auto& [bit, want] : c.want)
      EXPECT_EQ(Bit(f, bit), want) << "bit " << bit / 32 << "." << bit % 32;
    EXPECT_EQ(static_cast<uint32_t>(f.word[3]), 0u);
    // The record without the redistribution check differs in that bit only.
    ACT_FLAGS plain{};
    ASSERT_EQ(p->GetActionFlags(&plain, 0), JRV_OK);
    EXPECT_FALSE(Bit(plain, kRedistribute));
    plain.word[1] = static_cast<uint32_t>(plain.word[1]) |
                    (static_cast<uint32_t>(f.word[1]) & (1u << ACT_W1_REDISTRIBUTE));
    EXPECT_EQ(std::memcmp(&plain, &f, sizeof f), 0);
    Close();
  }
}

// Mac partition, Apple_Boot, a free gap, Microsoft reserved, Windows: the
// two small partitions lie between and move along, Windows is the partner.
TEST_F(Actions, TheSmallPartitionsBetweenMacAndWindowsAreCollected) {
  const std::string image = Image("between.img", 160ull << 20);
  int st = 0;
  const uint64_t mac = 2048, boot = mac + 98304, msr = boot + 2048 + 4096, win = msr + 32768;
  std::string out =
      Sh("sgdisk -n 1:" + std::to_string(mac) + ":+48M -t 1:af00 -n 2:" + std::to_string(boot) +
             ":+1M -t 2:ab00 -n 3:" + std::to_string(msr) +
             ":+16M -t 3:0c01 -n 4:" + std::to_string(win) + ":0 -t 4:0700 '" + image + "'",
         &st);
  ASSERT_EQ(st, 0) << out;
  Format(image, {{mac, FS_HFSPLUS}, {win, FS_NTFS}});
  Scan({image}, false);
  CPartition* m = Disk(0)->GetPartByStart(mac);
  CPartition* b = Disk(0)->GetPartByStart(boot);
  CPartition* r = Disk(0)->GetPartByStart(msr);
  CPartition* w = Disk(0)->GetPartByStart(win);
  ASSERT_TRUE(m && b && r && w);
  EXPECT_TRUE(b->IsAppleBoot());
  EXPECT_TRUE(r->IsMsr());
  PtrsList<CPartition> between;
  between.setNoDelete(true);
  EXPECT_EQ(RedistributionPartner(m, &between), w);
  ASSERT_EQ(between.getCount(), 2u);
  EXPECT_EQ(between.getAt(0).get(), b);
  EXPECT_EQ(between.getAt(1).get(), r);
  ACT_FLAGS f{};
  ASSERT_EQ(m->GetActionFlags(&f, 1), JRV_OK);
  EXPECT_TRUE(Bit(f, kRedistribute));

  // The limits: the Windows partition never has to shrink below what
  // ntfsresize itself allows, and the Mac partition never below our own
  // HFS+ minimum.
  uint64_t lo = 0, hi = 0;
  CPartition* partner = nullptr;
  ASSERT_EQ(RedistributionLimits(m, &lo, &hi, &partner), JRV_OK);
  EXPECT_EQ(partner, w);
  EXPECT_EQ(lo, m->GetMinSize(nullptr, 1));
  // The maximum is what the walk reaches: the partner keeps its own
  // minimum, and the partitions the walk moves (the two between and the
  // partner itself) start on the 1 MiB grid, which may cost up to a MiB
  // each.
  const uint64_t partnerMin = m->GetSize() + w->GetSize() - hi;
  EXPECT_GE(partnerMin, w->GetMinSize(nullptr, 1));
  EXPECT_LE(partnerMin, w->GetMinSize(nullptr, 1) + 3 * 2048);
  const uint64_t winSectors = w->GetSize();
  Close();
  ASSERT_TRUE(vxtest::ExtractRange(image, win * 512, winSectors * 512, image + ".ntfs"));
  out = Sh("ntfsresize --info --no-action -f '" + image + ".ntfs'", &st);
  vxtest::PatternGroups at;
  ASSERT_TRUE(vxtest::TextPattern("resize at (\\d+) bytes").Finds(out, &at)) << out;
  EXPECT_GE(partnerMin * 512, std::stoull(at[1])) << out;
}

}  // namespace

}  // namespace actions_test
