// SPDX-License-Identifier: GPL-2.0-or-later
// Resizes of the demo disk's Mac (HFS+) and Windows (NTFS) partitions,
// offline, with the layout commit writing the GPT and the hybrid MBR. The
// disk is the full demo disk of tools/fixtures/make_fixture.sh, its
// volumes filled with the manifest's files; after each resize the
// fixture's verifier judges the disk with outside readers only: sgdisk -v,
// the hybrid MBR against the GPT (fdisk -t dos -l), every file of the
// resized volume read back by sleuthkit (and ntfscat), ntfsfix -n and
// ntfsresize's check, the HFS+ bitmap against sleuthkit's count and the
// HFS+ checker.
//
// The second half fails the table write of a resize (a power cut at the
// first write outside the volumes: from there on nothing reaches the disk)
// and shows the order of the two steps on the disk: a shrink has already
// made the file system smaller under the old entry, a grow has changed
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/stub1/move/partitionresize.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "engine/stub1/tests/demo_fixture.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/treepaths.h"

namespace demoresize_test {

namespace {

using vxscan::Sh;

// The demo disk of 192 MiB as make_fixture.sh lays it out (sectors).
constexpr uint64_t kMac = vxscan::kDemoMac, kWin = vxscan::kDemoWin;
constexpr uint64_t kPart = kWin - kMac;  // both volumes are this long
constexpr int kMacNumber = 2, kWinNumber = 3;

using vxdemo::Demo;
using vxdemo::MadeDemo;

class DemoResize : public vxcommit::CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS(VX_DEMO_TOOLS);
    const vxdemo::Demo& demo = vxdemo::MadeDemo();
    ASSERT_EQ(demo.error, "");
    image_ = dir_ / "disk.img";
    Sh("cp --sparse=always '" + demo.image + "' '" + image_ + "'");
  }

  std::string Verify(const std::string& volumes) { return vxdemo::VerifyResized(image_, volumes); }

  uint64_t EntryEnd(int number) {
    return std::stoull("0" + vxscan::SgdiskInfo(image_, number, "Last sector"));
  }

  std::string image_;
};

// Where each volume's file system ends, from its own header: the HFS+
// volume header's block count and size, the NTFS boot sector's sector
// count plus the backup boot sector after it.
uint64_t HfsEnd(const std::string& image) {
  const std::vector<uint8_t> vh = vxscan::ReadAt(image, kMac * 512 + 1024, 512);
  if (vh.size() != 512) return 0;
  const uint64_t bytes = uint64_t(be::get<uint32_t>(&vh[0x28])) * be::get<uint32_t>(&vh[0x2C]);
  return kMac + bytes / 512 - 1;
}
uint64_t NtfsEnd(const std::string& image) {
  const std::vector<uint8_t> boot = vxscan::ReadAt(image, kWin * 512, 512);
  if (boot.size() != 512) return 0;
  return kWin + le::get<uint64_t>(&boot[0x28]);
}

struct Case {
  const char* name;
  uint64_t start;
  int number;
  const char* volume;           // the verifier's name of it
  std::vector<uint64_t> sizes;  // the resizes made in turn; the last is the one judged
};

// Shrinks to sizes that are no whole number of 4 KiB blocks, and grows:
// the Windows partition into the free sectors at the end of the disk (the
// request is larger than the room and is cut to it), the Mac partition
// back into the room its own shrink left.
const Case kCases[] = {
    {"NtfsShrink", kWin, kWinNumber, "windows", {kPart - 40000 - 3}},
    {"NtfsGrow", kWin, kWinNumber, "windows", {kPart + 4096}},
    {"HfsShrink", kMac, kMacNumber, "mac", {kPart - 30000 - 5}},
    {"HfsGrow", kMac, kMacNumber, "mac", {kPart - 30000 - 5, kPart}},
};

class DemoResizeCase : public DemoResize, public ::testing::WithParamInterface<Case> {
 protected:
  // One resize with every write reaching the disk; the size the entry got.
  uint64_t ResizeTo(const Case& c, uint64_t size) {
    ScanForWriting({image_});
    CPartition* p = Disk(0) ? Disk(0)->GetPartByStart(c.start) : nullptr;
    EXPECT_NE(p, nullptr);
    if (!p) return 0;
    const uint64_t want = std::min(size, Disk(0)->GetLastUsableSector() - c.start + 1);
    EXPECT_EQ(CPartitionResize(*p).Run(
                  size, nullptr, ResizeOptionTestSurface::No, ResizeOptionChangeRegistry::Yes,
                  ResizeOptionOpenProgress::No, ResizeOptionHotResize::OfflineOnly),
              JRV_OK);
    EXPECT_EQ(p->GetSize(), want);
    Finish();
    return want;
  }
  uint64_t FsEnd(const Case& c) { return c.start == kMac ? HfsEnd(image_) : NtfsEnd(image_); }
};

TEST_P(DemoResizeCase, KeepsEveryFileAndTheTablesMirrorTheNewExtent) {
  const Case& c = GetParam();
  for (uint64_t size : c.sizes) {
    SCOPED_TRACE(size);
    const uint64_t got = ResizeTo(c, size);
    EXPECT_EQ(EntryEnd(c.number), c.start + got - 1);
    // The file system ends inside its entry and fills it but for less
    // than a cluster and the copy of its header at the end.
    const uint64_t fsEnd = FsEnd(c);
    EXPECT_LE(fsEnd, c.start + got - 1);
    EXPECT_GT(fsEnd + 8 + 2, c.start + got - 1);
    // The HFS+ alternate header sits 1024 bytes before the end of the
    // partition, where a Mac looks for it (no reader here checks that).
    if (c.start == kMac) {
      const std::vector<uint8_t> alt = vxscan::ReadAt(image_, (c.start + got) * 512 - 1024, 512);
      const std::vector<uint8_t> main = vxscan::ReadAt(image_, c.start * 512 + 1024, 512);
      ASSERT_EQ(alt.size(), 512u);
      ASSERT_EQ(main.size(), 512u);
      EXPECT_EQ(be::get<uint16_t>(&alt[0]), be::get<uint16_t>(&main[0]));
      EXPECT_EQ(be::get<uint32_t>(&alt[0x28]), be::get<uint32_t>(&main[0x28]));
    }
    EXPECT_EQ(Verify(c.volume), "");
  }
}

// The table write of the last resize fails, and every write after it: a
// power cut at the first write outside the two volumes. A shrink has
// already made the file system smaller than its old entry, which the
// disk still holds; a grow, whose entry comes first, has changed nothing.
TEST_P(DemoResizeCase, ACutAtTheTableWriteLeavesTheFileSystemInsideItsEntry) {
  const Case& c = GetParam();
  for (size_t i = 0; i + 1 < c.sizes.size(); ++i) ResizeTo(c, c.sizes[i]);
  const uint64_t oldEnd = EntryEnd(c.number);
  const std::string before = vxtest::FileDigest(image_);
  ScanForWriting({image_});
  bool cut = false;
  for (auto* g : guards_)
    g->failWhere = [&cut](uint64_t sector) {
      cut = cut || sector < kMac || sector >= kWin + kPart;
      return cut;
    };
  CPartition* p = Disk(0)->GetPartByStart(c.start);
  ASSERT_NE(p, nullptr);
  const bool grow = c.sizes.back() > p->GetSize();
  EXPECT_NE(CPartitionResize(*p).Run(c.sizes.back(), nullptr, ResizeOptionTestSurface::No,
                                     ResizeOptionChangeRegistry::Yes, ResizeOptionOpenProgress::No,
                                     ResizeOptionHotResize::OfflineOnly),
            JRV_OK);
  Finish();
  EXPECT_TRUE(cut);
  EXPECT_EQ(EntryEnd(c.number), oldEnd);
  if (grow) {
    EXPECT_EQ(vxtest::FileDigest(image_), before);
  } else {
    EXPECT_LT(FsEnd(c), c.start + c.sizes.back());
  }
  EXPECT_LE(FsEnd(c), oldEnd);
  std::string verdict = Verify(c.volume);
  if (!grow && c.start == kWin) {
    // ntfsfix looks for the boot sector's copy in the partition's last
    // sector; until the entry shrinks it lies at the volume's own new end.
    // The volume alone, as long as its boot sector says, is judged below.
    const std::string copyElsewhere =
        "FAIL: windows: ntfsfix -n: Mounting volume... OK | Processing of $MFT and $MFTMirr "
        "completed successfully. | Checking the alternate boot sector... BAD | Error: Failed to "
        "fix the alternate boot sector\n";
    const size_t at = verdict.find(copyElsewhere);
    if (at != std::string::npos) verdict.erase(at, copyElsewhere.size());
    if (verdict.find("FAIL") == std::string::npos) verdict.clear();
    const std::string part = image_ + ".ntfs";
    int st = 0;
    EXPECT_TRUE(vxtest::ExtractRange(image_, kWin * 512, (NtfsEnd(image_) - kWin + 1) * 512, part));
    const std::string out =
        Sh("ntfsfix -n '" + part + "' && ntfsresize --info --no-action -f '" + part + "'", &st);
    EXPECT_EQ(st, 0) << out;
  }
  EXPECT_EQ(verdict, "");
}

INSTANTIATE_TEST_SUITE_P(Demo, DemoResizeCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

}  // namespace

}  // namespace demoresize_test
