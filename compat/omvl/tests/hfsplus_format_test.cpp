// SPDX-License-Identifier: GPL-2.0-or-later
// Volumes made by the formatter, filled through the driver and read back
// by sleuthkit, GRUB, 7-Zip and libfshfs.
#include <gtest/gtest.h>

#include <fstream>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/tests/hfsplus_oracle.h"
#include "compat/omvl/tests/hfsplus_testutil.h"
#include "testsupport/needs.h"

namespace hfsplus_format_test {

using namespace hfstest;

namespace {

// Each case formats an image, fills it through a mounted volume, lets that mount go, and then
// compares what independent readers report with the bytes written. A last read-only mount ties the
// driver's own counts to sleuthkit's. The limits test at the end needs no mount, since it looks
// only at the error codes for requests the formatter turns down.
struct FormatCase {
  const char* name;
  uint64_t bytes;
  bool journaled;
  omvl::FsKind kind;
  uint32_t cluster;
};

// googletest finds this overload by argument-dependent lookup and prints the case's name instead
// of a dump of the struct's bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class HfsFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(HfsFormat, OutsideReadersAgreeWithWhatWeWrote) {
  if (!HaveOracles()) VX_MISSING() << "sleuthkit, grub-common or 7zip missing";
  const FormatCase& c = GetParam();
  omvltest::TempDir dir;
  const std::string image = dir.file("vol.img");
  ASSERT_EQ(0u, FormatImage(image, c.bytes, c.journaled, c.kind, c.cluster, "Mac HD"));
  // 700000 bytes is no multiple of any block size named in the cases: with 4096-byte blocks it
  // takes 171, the last one only partly filled.
  const std::string big = Pattern(700000, 3), small = "small file\n";
  {
    // The scope ends this writable mount before any outside tool opens the image file.
    Image img;
    ASSERT_EQ(0u, MountImage(image, true, &img));
    ASSERT_EQ(0u, img.vol->MkDir("/Docs"));
    ASSERT_EQ(0u, img.vol->MkDir("/Docs/Inner"));
    ASSERT_EQ(0u, WriteNew(img.vol.get(), "/Docs/Inner/big.bin", big));
    ASSERT_EQ(0u, WriteNew(img.vol.get(), "/small.txt", small));
    ASSERT_EQ(0u, WriteNew(img.vol.get(), "/Docs/empty", ""));
    ASSERT_EQ(0u, img.vol->Flush());
  }
  SleuthView v = Sleuth(image);
  ASSERT_TRUE(v.ok);
  EXPECT_EQ("Mac HD", v.volumeName);
  EXPECT_EQ(v.total - v.free, v.allocated);
  // These asserts come before the lookups by operator[] below, which would quietly add a default
  // entry for a missing path.
  ASSERT_TRUE(v.files.count("Docs/Inner/big.bin"));
  ASSERT_TRUE(v.files.count("small.txt"));
  ASSERT_TRUE(v.files.count("Docs/empty"));
  EXPECT_EQ(c.journaled, v.files.count(".journal") == 1);
  // Compared inside EXPECT_TRUE so that a mismatch does not print both 700000-byte strings.
  EXPECT_TRUE(IcatText(image, v.files["Docs/Inner/big.bin"]) == big);
  EXPECT_EQ(small, IcatText(image, v.files["small.txt"]));

  // GRUB's reader follows the catalog by its own key order.
  int st = 0;
  const std::string host = dir.file("big.host");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before grub-fstest compares against it.
  std::ofstream(host, std::ios::binary) << big;
  std::string out = Out("grub-fstest " + omvltest::Quote(image) +
                            " cmp '(loop0)/Docs/Inner/big.bin' " + omvltest::Quote(host),
                        &st);
  EXPECT_EQ(0, st) << out;
  out = Out("grub-fstest " + omvltest::Quote(image) + " ls '(loop0)/Docs/'", &st);
  EXPECT_NE(std::string::npos, out.find("Inner")) << out;

  out = Out("7zz l " + omvltest::Quote(image), &st);
  EXPECT_EQ(0, st) << out;
  EXPECT_NE(std::string::npos, out.find("small.txt")) << out;

  // Optional, unlike the tools checked at the top: without it the rest of the test still runs.
  if (omvltest::HaveTool("fshfsinfo")) {
    out = Out("fshfsinfo " + omvltest::Quote(image), &st);
    EXPECT_EQ(0, st) << out;
    EXPECT_NE(std::string::npos, out.find("Mac HD")) << out;
  }

  // Our own view after a fresh mount.
  Image img;
  ASSERT_EQ(0u, MountImage(image, false, &img));
  omvl::FsInfo info;
  ASSERT_EQ(0u, img.vol->GetInfo(&info));
  EXPECT_EQ(c.kind, info.kind);
  // Free and total counts must match sleuthkit's exactly, so both readers have to count in the
  // same block size.
  EXPECT_EQ(v.free, info.freeClusters);
  EXPECT_EQ(v.total, info.totalClusters);
  EXPECT_EQ("Mac HD", info.label);
  EXPECT_EQ(0x0123456789ABCDEFull, info.serial);
  EXPECT_FALSE(info.dirty);
}

const FormatCase kCases[] = {
    {"Plain8M", 8u << 20, false, omvl::FsKind::HfsPlus, 4096},
    {"Journaled64M", 64u << 20, true, omvl::FsKind::HfsPlus, 0},
    {"Hfsx32MSmallBlocks", 32u << 20, false, omvl::FsKind::Hfsx, 1024},
    {"HfsxJournaled20M", 20u << 20, true, omvl::FsKind::Hfsx, 2048},
};
INSTANTIATE_TEST_SUITE_P(Cases, HfsFormat, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(HfsFormatLimits, RefusesWhatCannotHoldAVolume) {
  omvltest::TempDir dir;
  // Three separate refusals: a volume of 64 KiB is too small, a cluster size of 3000 is not a
  // power of two, and Fat32 is not a kind this formatter makes.
  EXPECT_EQ(OMVL::OMVL_E_NO_SPACE, FormatImage(dir.file("tiny"), 64 * 1024));
  EXPECT_EQ(OMVL::OMVL_E_BAD_PARAMETER,
            FormatImage(dir.file("odd"), 8u << 20, false, omvl::FsKind::HfsPlus, 3000));
  EXPECT_EQ(OMVL::OMVL_E_NOT_SUPPORTED,
            FormatImage(dir.file("fat"), 8u << 20, false, omvl::FsKind::Fat32));
}

}  // namespace

}  // namespace hfsplus_format_test
