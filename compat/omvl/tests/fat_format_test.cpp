// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <string>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/fat/fat_format.h"
#include "compat/omvl/src/fat/fat_geometry.h"
#include "compat/omvl/tests/fat_testutil.h"

namespace fat_format_test {

using namespace omvl;
using namespace omvl::fat;
using fattest::Image;

namespace {

// Checks the FAT formatter from two sides. Pure layout calculations are compared with fixed
// numbers and with boot sectors written by mkfs.fat, which ReadBpb parses. Whole volumes formatted
// through kFatDriver on an image are then probed, checked by outside tools, mounted and read back
// as raw bytes. Each test makes its own Image, and a refused request is expected to leave what was
// on it as it was. A return of 0 means success throughout.
struct Bpb {
  uint32_t spc = 0, reserved = 0, rootEntries = 0, fatSize = 0;
  bool fat32 = false;
  uint64_t clusters = 0;
  FatType type = FatType::Fat16;
};

// Uses EXPECT because gtest's ASSERT macros need a void function, so a failed read or parse is
// reported and the function still returns a Bpb.
Bpb ReadBpb(const std::string& path) {
  Bpb b;
  std::vector<uint8_t> s;
  EXPECT_TRUE(omvltest::ReadFileRange(path, 0, 512, &s));
  Geometry g;
  EXPECT_EQ(ParseBootSector(s.data(), s.size(), &g), 0u);
  b.spc = g.sectorsPerCluster;
  b.reserved = g.reservedSectors;
  b.rootEntries = g.rootEntries;
  b.fatSize = g.fatSize;
  b.clusters = g.clusterCount;
  b.type = g.type;
  return b;
}

// Any type other than Fat12 and Fat16 comes out as "FAT32". Names make a mismatch readable in the
// test output.
const char* TypeName(FatType t) {
  return t == FatType::Fat12 ? "FAT12" : t == FatType::Fat16 ? "FAT16" : "FAT32";
}

}  // namespace

// The type and cluster size a format picks are those of mkfs.fat.
TEST(FatFormat, ChoosesLikeMkfsFat) {
  FAT_NEED_TOOLS();
  struct Case {
    uint64_t kib;
    const char* args;
    // Must ask for the same type as args, since one drives ChooseLayout and the other mkfs.fat.
    // Unknown goes with empty args and leaves the choice to both.
    FsKind kind;
  } cases[] = {
      {1024, "", FsKind::Unknown},      {2048, "", FsKind::Unknown},
      {5120, "", FsKind::Unknown},      {8192, "", FsKind::Unknown},
      {16384, "", FsKind::Unknown},     {65536, "", FsKind::Unknown},
      {131072, "", FsKind::Unknown},    {140000, "", FsKind::Unknown},
      {204800, "", FsKind::Unknown},    {262144, "", FsKind::Unknown},
      {263168, "", FsKind::Unknown},    {409600, "", FsKind::Unknown},
      {523264, "", FsKind::Unknown},    {524288, "", FsKind::Unknown},
      {1048576, "", FsKind::Unknown},   {9437184, "", FsKind::Unknown},
      {102400, "-F 12", FsKind::Fat12}, {1048576, "-F 16", FsKind::Fat16},
      {102400, "-F 32", FsKind::Fat32}, {307200, "-F 32", FsKind::Fat32},
      {40960, "-F 32", FsKind::Fat32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kib) + " KiB " + c.args);
    Image img;
    ASSERT_TRUE(img.Mkfs(c.kib * 1024, c.args));
    Bpb theirs = ReadBpb(img.path());
    Geometry mine;
    // The size is passed in 512-byte sectors, two per KiB: 5120 KiB becomes 10240. A cluster size
    // of 0 lets the layout pick one.
    ASSERT_EQ(ChooseLayout(c.kind, c.kib * 2, 512, 0, &mine), 0u);
    EXPECT_STREQ(TypeName(mine.type), TypeName(theirs.type));
    EXPECT_EQ(mine.sectorsPerCluster, theirs.spc);
    EXPECT_EQ(mine.reservedSectors, theirs.reserved);
    EXPECT_EQ(mine.rootEntries, theirs.rootEntries);
  }
}

TEST(FatFormat, RefusesWhatCannotBe) {
  Geometry g;
  // FAT32 needs 65525 clusters; FAT16 at least 4085.
  EXPECT_EQ(ChooseLayout(FsKind::Fat32, 20 * 2048, 512, 0, &g), OMVL::OMVL_E_BAD_PARAMETER);
  // 2 MiB is 4096 sectors, only 11 above the minimum of 4085 clusters, and the FATs and root
  // directory need more than that even with one-sector clusters.
  EXPECT_EQ(ChooseLayout(FsKind::Fat16, 2 * 2048, 512, 0, &g), OMVL::OMVL_E_BAD_PARAMETER);
  // A cluster size that gives too many clusters for FAT16 is not doubled.
  EXPECT_EQ(ChooseLayout(FsKind::Fat16, 1024 * 2048, 512, 2048, &g), OMVL::OMVL_E_BAD_PARAMETER);
  // 1000 is neither a power of two nor a multiple of the 512-byte sector.
  EXPECT_EQ(ChooseLayout(FsKind::Fat16, 1024 * 2048, 512, 1000, &g), OMVL::OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(ChooseLayout(FsKind::Ntfs, 1024 * 2048, 512, 0, &g), OMVL::OMVL_E_BAD_PARAMETER);
  uint32_t lo = 0, hi = 0, pick = 0;
  ASSERT_TRUE(FormatClusterLimits(FsKind::Fat16, 1024 * 2048, 512, &lo, &hi, &pick));
  // 1 GiB in 8 KiB clusters would be about 131072 clusters, twice what FAT16 can hold. At 16 KiB
  // it is 65536 before overhead, and two FATs of 256 sectors take 16 clusters' worth, which brings
  // it under the limit of 65524.
  EXPECT_EQ(lo, 16384u);
  // 128 sectors of 512 bytes, the largest power of two that fits the boot sector's one-byte
  // sectors-per-cluster field.
  EXPECT_EQ(hi, 65536u);
  EXPECT_EQ(pick, 16384u);
  ASSERT_TRUE(FormatClusterLimits(FsKind::Fat32, 1024 * 2048, 512, &lo, &hi, &pick));
  EXPECT_EQ(lo, 512u);
  EXPECT_EQ(pick, 4096u);
  // 16 MiB has 32768 sectors, too few for 65525 clusters at even the smallest cluster size, so no
  // range exists.
  EXPECT_FALSE(FormatClusterLimits(FsKind::Fat32, 16 * 2048, 512, &lo, &hi, &pick));
}

// Volumes we format pass fsck.fat and show their label and serial in mtools.
TEST(FatFormat, FormatsCleanVolumes) {
  FAT_NEED_TOOLS();
  struct Case {
    uint64_t mib;
    FsKind kind;
    // Bytes per cluster, with 0 leaving the choice to the driver.
    uint32_t cluster;
    const char* label;
    FsKind expect;
  } cases[] = {
      {3, FsKind::Unknown, 0, "SMALL", FsKind::Fat12},
      {48, FsKind::Unknown, 0, "", FsKind::Fat16},
      {128, FsKind::Fat16, 16384, "big clust", FsKind::Fat16},
      {40, FsKind::Fat32, 512, "EFI", FsKind::Fat32},
      {600, FsKind::Unknown, 0, "Data 2024", FsKind::Fat32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mib) + " MiB, label " + c.label);
    Image img;
    ASSERT_TRUE(img.Make(c.mib << 20));
    // Old contents must not survive where the new volume looks.
    ASSERT_TRUE(omvltest::FillPattern(img.path(), 0, 2 << 20, 7));
    FormatOptions o;
    o.kind = c.kind;
    o.clusterSize = c.cluster;
    o.label = c.label;
    o.hiddenSectors = 2048;
    o.serial = 0x1234ABCD;
    ASSERT_EQ(kFatDriver.Format(img.dev(), o), 0u);
    EXPECT_EQ(kFatDriver.Probe(img.dev()), c.expect);
    EXPECT_TRUE(img.Clean());
    std::string out;
    ASSERT_EQ(img.Mtool("minfo", "::", &out), 0) << out;
    EXPECT_NE(out.find("hidden sectors: 2048"), std::string::npos) << out;
    if (c.cluster) {
      // minfo counts in sectors, so 16384 bytes must show as 32.
      EXPECT_NE(out.find("cluster size: " + std::to_string(c.cluster / 512) + " sectors"),
                std::string::npos)
          << out;
    }
    ASSERT_EQ(img.Mtool("mdir", "::", &out), 0) << out;
    EXPECT_NE(out.find("Serial Number is 1234-ABCD"), std::string::npos) << out;
    std::string label = c.label;
    // Labels are expected back in upper case, so "big clust" is compared as "BIG CLUST".
    for (auto& ch : label) ch = char(toupper(ch));
    if (*c.label) {
      EXPECT_NE(out.find("Volume in drive : is " + label), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find("has no label"), std::string::npos) << out;
    }

    auto vol = img.MountOk(false);
    ASSERT_TRUE(vol);
    FsInfo info;
    ASSERT_EQ(vol->GetInfo(&info), 0u);
    EXPECT_EQ(info.kind, c.expect);
    EXPECT_EQ(info.serial, 0x1234ABCDu);
    EXPECT_EQ(info.label, label);
    EXPECT_FALSE(info.dirty);
    // The FAT32 root directory lives in the data area and uses one cluster from the start. On
    // FAT12 and FAT16 it has a fixed area of its own, so every cluster is free.
    EXPECT_EQ(info.freeClusters, info.totalClusters - (c.expect == FsKind::Fat32 ? 1 : 0));
    if (c.expect == FsKind::Fat32) {
      std::vector<uint8_t> a, b;
      ASSERT_TRUE(omvltest::ReadFileRange(img.path(), 0, 512, &a));
      ASSERT_TRUE(omvltest::ReadFileRange(img.path(), 6 * 512, 512, &b));
      EXPECT_EQ(a, b) << "backup boot sector";
    }
  }
}

TEST(FatFormat, RefusesBadOptions) {
  Image img;
  ASSERT_TRUE(img.Make(8 << 20));
  FormatOptions o;
  o.label = "has.dot";
  EXPECT_EQ(kFatDriver.Format(img.dev(), o), OMVL::OMVL_E_BAD_PARAMETER);
  // Each bad option is put back before the next is set, so that every refusal has a single cause.
  o.label = "";
  // One more than the 32-bit hidden-sectors field can hold.
  o.hiddenSectors = 1ull << 32;
  EXPECT_EQ(kFatDriver.Format(img.dev(), o), OMVL::OMVL_E_BAD_PARAMETER);
  o.hiddenSectors = 0;
  o.kind = FsKind::Fat32;  // 8 MiB is far too small
  EXPECT_EQ(kFatDriver.Format(img.dev(), o), OMVL::OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(kFatDriver.Probe(img.dev()), FsKind::Unknown) << "nothing was written";
}

TEST(FatFormat, ProbeTellsOthersApart) {
  Image img;
  ASSERT_TRUE(img.Make(8 << 20));
  EXPECT_EQ(kFatDriver.Probe(img.dev()), FsKind::Unknown);
  FormatOptions o;
  ASSERT_EQ(kFatDriver.Format(img.dev(), o), 0u);
  EXPECT_EQ(kFatDriver.Probe(img.dev()), FsKind::Fat12);
  // An NTFS boot sector keeps the jump but names itself.
  ASSERT_TRUE(omvltest::WriteFileRange(img.path(), 3, "NTFS    ", 8));
  // Bytes 3 to 10 hold the OEM name. Changing them alone must be enough for Probe to disown the
  // volume, though the rest is still the FAT12 boot sector.
  EXPECT_EQ(kFatDriver.Probe(img.dev()), FsKind::Unknown);
  std::unique_ptr<FsVolume> vol;
  EXPECT_EQ(img.Mount(false, &vol), OMVL::OMVL_E_UNKNOWN_FS);
}

// The hidden-sectors field follows the volume to its new place, in the
// FAT32 backup boot sector too.
TEST(FatFormat, SetPositionWritesHiddenSectors) {
  FAT_NEED_TOOLS();
  Image img;
  // One-sector clusters let 40 MiB, 81920 sectors, reach the FAT32 minimum. Starting from 63
  // hidden sectors makes the later change visible.
  ASSERT_TRUE(img.Mkfs(40 << 20, "-F 32 -s 1 -h 63"));
  ASSERT_EQ(kFatDriver.SetPosition(img.dev(), 409640), 0u);
  EXPECT_EQ(fattest::PeekU32(img.path(), 28), 409640u);
  // Sector 6 holds the backup boot sector, so its copy of the field at offset 28 is at byte 3100.
  EXPECT_EQ(fattest::PeekU32(img.path(), 6 * 512 + 28), 409640u);
  EXPECT_TRUE(img.Clean());
  EXPECT_EQ(kFatDriver.SetPosition(img.dev(), 1ull << 32), OMVL::OMVL_E_BAD_PARAMETER);
  // The refused position must leave the earlier value in place.
  EXPECT_EQ(fattest::PeekU32(img.path(), 28), 409640u);
}

// The smallest size for a number of data clusters is one a format turns
// into at least that many clusters, and one cluster less does not.
TEST(FatFormat, MinFormatSizeIsTight) {
  struct Case {
    FsKind kind;
    uint32_t cluster;
    uint64_t clusters;
  } cases[] = {
      {FsKind::Fat12, 512, 100},     {FsKind::Fat12, 4096, 4000},   {FsKind::Fat16, 2048, 10},
      {FsKind::Fat16, 2048, 30000},  {FsKind::Fat16, 32768, 65524}, {FsKind::Fat32, 512, 10},
      {FsKind::Fat32, 4096, 500000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<uint32_t>(c.kind)) + " " + std::to_string(c.cluster) +
                 " " + std::to_string(c.clusters));
    uint64_t bytes = 0;
    ASSERT_EQ(kFatDriver.MinFormatSize(c.kind, 512, c.cluster, c.clusters, &bytes), 0u);
    Geometry g;
    ASSERT_EQ(ChooseLayout(c.kind, bytes / 512, 512, c.cluster, &g), 0u);
    // At least, not exactly: 10 clusters asked of FAT16 still need a volume of 4085 or more, or
    // the type would be refused.
    EXPECT_GE(g.clusterCount, c.clusters);
    Geometry less;
    // Takes one cluster's sectors away, 64 for 32768 bytes. The smaller volume may be refused
    // outright or hold too few clusters; less is read only when the layout succeeded.
    bool fits = ChooseLayout(c.kind, bytes / 512 - c.cluster / 512, 512, c.cluster, &less) == 0 &&
                less.clusterCount >= c.clusters;
    EXPECT_FALSE(fits);
  }
  uint64_t bytes = 0;
  // FAT12 ends at 4084 clusters, so no size can give 5000.
  EXPECT_EQ(kFatDriver.MinFormatSize(FsKind::Fat12, 512, 512, 5000, &bytes),
            OMVL::OMVL_E_NOT_SUPPORTED);
  EXPECT_EQ(kFatDriver.MinFormatSize(FsKind::Ntfs, 512, 4096, 10, &bytes),
            OMVL::OMVL_E_NOT_SUPPORTED);
  uint32_t lo = 0, hi = 0, pick = 0;
  // Takes the volume size in bytes, unlike FormatClusterLimits above, which takes sectors. Both
  // describe 1 GiB here and must pick the same 4096.
  EXPECT_TRUE(kFatDriver.FormatParams(FsKind::Fat32, 1ull << 30, 512, &lo, &hi, &pick));
  EXPECT_EQ(pick, 4096u);
  EXPECT_FALSE(kFatDriver.FormatParams(FsKind::HfsPlus, 1ull << 30, 512, &lo, &hi, &pick));
}

}  // namespace fat_format_test
