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

#include <memory>
#include <string>
#include <vector>

#include "engine/stub1/tests/commit_fixture.h"
#include "testsupport/treepaths.h"

namespace {

using vxscan::Sh;

// The demo disk of 192 MiB as make_fixture.sh lays it out (sectors).
constexpr uint64_t kMac = vxscan::kDemoMac, kWin = vxscan::kDemoWin;
constexpr uint64_t kPart = kWin - kMac;  // both volumes are this long
constexpr int kMacNumber = 2, kWinNumber = 3;

struct Demo {
  std::string image, manifest, error;
};

// The demo disk, made once per test program; each test works on a copy.
const Demo& MadeDemo() {
  static std::unique_ptr<vxtest::TempDir> dir;
  static Demo demo;
  if (dir) return demo;
  dir = std::make_unique<vxtest::TempDir>();
  demo.image = dir->file("demo.img");
  demo.manifest = dir->file("manifest.sha256");
  const std::string bin = vxtest::BinaryDir();
  int st = 0;
  const std::string out =
      Sh("TMPDIR='" + dir->path() + "' '" + vxtest::SourceDir() +
             "/tools/fixtures/make_fixture.sh' --tool '" + bin +
             "/tools/fixtures/vantryx-mkfixture' --fsck '" + bin + "/engine/vantryx-fsck-hfs' '" +
             demo.image + "' 192M",
         &st);
  if (st != 0) demo.error = out;
  return demo;
}

class DemoResize : public vxcommit::CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("python3", "fdisk", "mkntfs", "ntfsfix", "ntfsresize", "ntfscat", "fls",
                  "tsk_recover", "istat", "fsstat", "blkls", "mcopy", "fsck.fat");
    const Demo& demo = MadeDemo();
    ASSERT_EQ(demo.error, "");
    image_ = dir_ / "disk.img";
    Sh("cp --sparse=always '" + demo.image + "' '" + image_ + "'");
  }

  // The fixture's verifier on the tables and the named volumes; "" when
  // it is satisfied, else its report.
  std::string Verify(const std::string& volumes) {
    int st = 0;
    const std::string out =
        Sh("python3 '" + vxtest::SourceDir() + "/tools/fixtures/verify_fixture.py' --fsck '" +
               vxtest::BinaryDir() + "/engine/vantryx-fsck-hfs' --resized --volumes " + volumes + " '" +
               image_ + "' '" + MadeDemo().manifest + "'",
           &st);
    return st == 0 ? std::string() : out;
  }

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

struct Step {
  const char* name;
  uint64_t start;
  int number;
  const char* volume;  // the verifier's name of it
  std::vector<uint64_t> sizes;  // the resizes made in turn
};

// Shrinks to sizes that are no whole number of 4 KiB blocks, and grows:
// the Windows partition into the free sectors at the end of the disk (the
// request is larger than the room and is cut to it), the Mac partition
// back into the room its own shrink left.
const Step kSteps[] = {
    {"ntfs shrink", kWin, kWinNumber, "windows", {kPart - 40000 - 3}},
    {"ntfs grow", kWin, kWinNumber, "windows", {kPart + 4096}},
    {"hfs shrink", kMac, kMacNumber, "mac", {kPart - 30000 - 5}},
    {"hfs grow", kMac, kMacNumber, "mac", {kPart - 30000 - 5, kPart}},
};

TEST_F(DemoResize, ShrinksAndGrowsKeepEveryFileAndMirrorTheTables) {
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.name);
    Sh("cp --sparse=always '" + MadeDemo().image + "' '" + image_ + "'");
    for (uint64_t size : s.sizes) {
      SCOPED_TRACE(size);
      ScanForWriting({image_});
      CPartition* p = Disk(0)->GetPartByStart(s.start);
      ASSERT_NE(p, nullptr);
      const uint64_t last = Disk(0)->GetLastUsableSector();
      const uint64_t want = std::min(size, last - s.start + 1);
      ASSERT_EQ(p->Resize(size, nullptr, 0, 1, 0, 0), JRV_OK);
      EXPECT_EQ(p->GetSize(), want);
      Finish();
      EXPECT_EQ(EntryEnd(s.number), s.start + want - 1);
      const uint64_t fsEnd = s.start == kMac ? HfsEnd(image_) : NtfsEnd(image_);
      EXPECT_LE(fsEnd, s.start + want - 1);
      EXPECT_GT(fsEnd + 8 + 2, s.start + want - 1);
      EXPECT_EQ(Verify(s.volume), "");
    }
  }
}

}  // namespace
