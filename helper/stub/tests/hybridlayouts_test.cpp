// SPDX-License-Identifier: GPL-2.0-or-later
// The main job through vantryx-cli on the layouts Macs have, each made by
// the fixture script with its hybrid MBR as sgdisk makes it: the Mac and
// Windows partitions mirrored, the EFI system partition mirrored as well
// (with the Windows or the EFI entry active), a Recovery HD partition
// between the two and mirrored, and a protective MBR alone; the EFI system
// partition at sector 40 as a Mac puts it.
//
// On each: requests one unit beyond the scan's limits are refused with the
// limits named and the image unchanged; then a shrink to exactly the
// minimum, a grow to exactly the maximum, and round trips of odd sizes.
// After every step the disk is judged by outside tools only: sgdisk -v,
// the MBR mirroring the GPT with the same entries as before and no
// overlap (verify_fixture.py), every file of the manifest read back by
// sleuthkit, mtools and ntfs-3g, the volumes checked by ntfsfix,
// ntfsresize, fsck.fat and our HFS+ checker (in CI the files and volumes
// after the last step only); the Mac partition has the size asked in whole
// 4 KiB units, and the Windows partition ends where it ended.
//
// HybridLayouts ends after one size of whole sectors that are no whole
// 4 KiB; HybridLayoutsExhaustive goes on with ten round trips of odd sizes
// and carries the ctest label "exhaustive", which make test leaves out.
#include <gtest/gtest.h>

#include "helper/stub/tests/demo_disk.h"
#include "testsupport/command.h"
#include "testsupport/filedigest.h"
#include "testsupport/fixturedisk.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/textpattern.h"
#include "testsupport/treepaths.h"

namespace {

using vxtest::RunShell;
using vxtest::ShellQuote;

constexpr uint64_t kMiB = 1 << 20;

struct Layout {
  const char* name;
  const char* fixture;  // make_fixture.sh options
  const char* size;     // the disk's size
  const char* hybrid;   // the GPT partitions the MBR mirrors
  int active;           // the MBR entry marked active, 0 for none
  bool recovery;        // GPT partition 4 is a Recovery HD between the two
};

const Layout kLayouts[] = {
    {"MacAndWindowsMirrored", "--efi-start 40 --windows-to-end --hybrid 2:3", "192M", "2:3", 3,
     false},
    {"EfiMirroredWindowsActive", "--efi-start 40 --windows-to-end --hybrid 1:2:3", "192M", "1:2:3",
     4, false},
    {"EfiMirroredEfiActive", "--efi-start 40 --hybrid 1:2:3 --active 2", "192M", "1:2:3", 2, false},
    {"RecoveryHdMirrored", "--efi-start 40 --windows-to-end --apple-boot 16 --hybrid 2:3:4", "224M",
     "2:3:4", 3, true},
    {"ProtectiveMbrOnly", "--efi-start 40 --windows-to-end --hybrid none", "192M", "none", 0,
     false},
};

// What the scan says of the Mac partition, in bytes.
struct MacLine {
  uint64_t size = 0, min = 0, max = 0;
  bool found = false;
};

MacLine ParseScan(const std::string& out) {
  static const vxtest::TextPattern kMac(
      "  Mac:     partition 2 \"Macintosh\", HFS\\+, [^\\n]*\\((\\d+) bytes\\)\\n"
      "           may be [^\\n]*\\((\\d+) bytes\\) to [^\\n]*\\((\\d+) bytes\\)\\n");
  MacLine m;
  vxtest::PatternGroups s;
  if (!kMac.Finds(out, &s)) return m;
  m.size = std::stoull(s[1]);
  m.min = std::stoull(s[2]);
  m.max = std::stoull(s[3]);
  m.found = true;
  return m;
}

// The size the Mac partition is made for a request: whole sectors, then
// whole 4 KiB units.
uint64_t Made(uint64_t asked) { return (asked + 4095) / 4096 * 4096; }

class HybridLayouts : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    VX_NEED_TOOLS("sgdisk", "fdisk", "mkntfs", "ntfsfix", "ntfsresize", "ntfscat", "fls",
                  "tsk_recover", "istat", "fsstat", "blkls", "mcopy", "fsck.fat", "b2sum",
                  "python3");
    const Layout& l = GetParam();
    image_ = work_.file("disk.img");
    // Each layout is made once for the suite; every case works on a copy.
    const vxtest::FixtureDisk& disk = vxtest::MadeFixtureDisk(l.fixture, l.size);
    ASSERT_EQ(disk.error, "");
    ASSERT_EQ(vxtest::CopyFixtureDisk(disk, image_), "");
    manifest_ = disk.manifest;
    macStart_ = demodisk::FirstSector(image_, 2);
    winEnd_ = demodisk::LastSector(image_, 3);
    if (l.recovery) recoveryBytes_ = demodisk::PartitionBytes(image_, 4);
  }

  std::string Cli(const std::string& args, int* st) {
    return RunShell(demodisk::CliCommand(work_.path(), image_) + " " + args + " 2>&1", st);
  }

  MacLine Scan() {
    int st = 0;
    const std::string out = Cli("scan", &st);
    EXPECT_EQ(st, 0) << out;
    const MacLine m = ParseScan(out);
    EXPECT_TRUE(m.found) << out;
    return m;
  }

  // The outside readers' word on the disk, its tables alone or every
  // volume and file too; "" when every check holds.
  std::string Verify(bool files = true) {
    const Layout& l = GetParam();
    int st = 0;
    const std::string out =
        RunShell(vxtest::VerifierCommand() + " --resized --hybrid " + l.hybrid + " --active " +
                     std::to_string(l.active) + (files ? "" : " --volumes none") + " " +
                     ShellQuote(image_) + " " + ShellQuote(manifest_) + " 2>&1",
                 &st);
    return st == 0 ? std::string() : out;
  }

  // One request within the limits, judged as the file header says (the
  // files only where asked: CI reads them back after the last step).
  void Redistribute(uint64_t asked, bool files = true) {
    SCOPED_TRACE("asked " + std::to_string(asked));
    const MacLine before = Scan();
    ASSERT_TRUE(before.found);
    ASSERT_GE(asked, before.min);
    ASSERT_LE(asked, before.max);
    int st = 0;
    const std::string out = Cli("--no redistribute 0 " + std::to_string(asked), &st);
    ASSERT_EQ(st, 0) << out << demodisk::CliLog(work_.path());
    const uint64_t made = Made(asked);
    EXPECT_NE(out.find("to " + std::to_string(made / kMiB)), std::string::npos) << out;
    EXPECT_NE(out.find("(" + std::to_string(made) + " bytes)\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("rounded up") != std::string::npos, made != asked) << out;
    // Each entry's bounds from one sgdisk run, not one run a field.
    const demodisk::Bounds mac = demodisk::EntryBounds(image_, 2);
    const demodisk::Bounds windows = demodisk::EntryBounds(image_, 3);
    EXPECT_EQ(mac.Bytes(), made);
    EXPECT_EQ(mac.first, macStart_);
    EXPECT_EQ(windows.last, winEnd_) << "the Windows partition keeps its end";
    if (recoveryBytes_) {
      const demodisk::Bounds recovery = demodisk::EntryBounds(image_, 4);
      EXPECT_EQ(recovery.Bytes(), recoveryBytes_);
      EXPECT_GT(recovery.first, mac.last);
      EXPECT_LT(recovery.last, windows.first);
    }
    EXPECT_EQ(Verify(files), "");
    const size_t done = out.find("redistribute done");
    EXPECT_EQ(ParseScan(out.substr(done == std::string::npos ? 0 : done)).size, made)
        << "the scan after the job shows it";
  }

  // A request one unit beyond a limit: refused with both limits named,
  // before anything is written.
  void Refused(uint64_t asked, const MacLine& limits) {
    SCOPED_TRACE("asked " + std::to_string(asked));
    const std::string before = vxtest::FileDigest(image_);
    int st = 0;
    const std::string out = Cli("--yes redistribute 0 " + std::to_string(asked), &st);
    EXPECT_EQ(st, 1) << out;
    EXPECT_NE(out.find("(" + std::to_string(asked) +
                       " bytes) is outside the limits of disk 0: the Mac "
                       "partition may be "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("(" + std::to_string(limits.min) + " bytes) to "), std::string::npos) << out;
    EXPECT_NE(out.find("(" + std::to_string(limits.max) + " bytes)\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Checking"), std::string::npos) << "no stage begins";
    EXPECT_EQ(vxtest::FileDigest(image_), before);
  }

  void Run(int roundTrips) {
    ASSERT_EQ(Verify(), "") << "the fixture itself";
    MacLine limits = Scan();
    ASSERT_TRUE(limits.found);
    EXPECT_EQ(limits.min % 4096, 0u);
    EXPECT_EQ(limits.max % 4096, 0u);
    Refused(limits.min - 4096, limits);
    Refused(limits.max + 4096, limits);
    const bool every = roundTrips > 0;
    Redistribute(limits.min, every);
    if (HasFatalFailure()) return;
    limits = Scan();
    Redistribute(limits.max, every);
    if (HasFatalFailure()) return;
    // A size that is whole sectors but no whole 4 KiB.
    Redistribute(30 * kMiB + 512);
    for (int k = 0; k < roundTrips && !HasFatalFailure(); ++k) {
      // Odd sizes: whole sectors that are no whole 4 KiB, and whole 4 KiB
      // that are no whole MiB.
      Redistribute((97 - 2 * k) * kMiB + 4096 * (k + 1));
      if (HasFatalFailure()) return;
      Redistribute((31 + 2 * k) * kMiB + 512 * (2 * k + 3));
    }
  }

  vxtest::TempDir work_;
  std::string image_, manifest_;
  uint64_t macStart_ = 0, winEnd_ = 0, recoveryBytes_ = 0;
};

TEST_P(HybridLayouts, LimitsShrinkGrowAndAnOddSize) { Run(0); }

using HybridLayoutsExhaustive = HybridLayouts;
TEST_P(HybridLayoutsExhaustive, LimitsShrinkGrowAndTenRoundTrips) { Run(10); }

// A grow of the Mac partition to whole sectors that are no whole 4 KiB
// unit, from the layout as made: the Mac partition gets the size rounded up
// to the unit and the command line says so, Windows keeps its end, and the
// hybrid MBR mirrors the same partitions as before. (A grow once gave 2 MiB
// more than asked and left Windows 2 MiB short of its end.)
using HybridGrow = HybridLayouts;
TEST_P(HybridGrow, AGrowGivesTheSizeAskedRoundedUpToAWholeUnit) {
  const MacLine limits = Scan();
  ASSERT_TRUE(limits.found);
  ASSERT_GT(limits.max, limits.size + 2 * 4096) << "no room to grow";
  const uint64_t asked = (limits.size + (limits.max - limits.size) / 2) / 4096 * 4096 + 512;
  ASSERT_GT(asked, limits.size);
  Redistribute(asked);
}

std::string Name(const testing::TestParamInfo<Layout>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Mac, HybridLayouts, testing::ValuesIn(kLayouts), Name);
INSTANTIATE_TEST_SUITE_P(Mac, HybridLayoutsExhaustive, testing::ValuesIn(kLayouts), Name);
// The Mac's own layout, and with a Recovery HD partition between the two.
INSTANTIATE_TEST_SUITE_P(Mac, HybridGrow, testing::Values(kLayouts[0], kLayouts[3]), Name);

}  // namespace
