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

struct Bpb {
  uint32_t spc = 0, reserved = 0, rootEntries = 0, fatSize = 0;
  bool fat32 = false;
  uint64_t clusters = 0;
  FatType type = FatType::Fat16;
};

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
    FsKind kind;
  } cases[] = {
      {1024, "", FS_UNKNOWN},      {2048, "", FS_UNKNOWN},      {5120, "", FS_UNKNOWN},
      {8192, "", FS_UNKNOWN},      {16384, "", FS_UNKNOWN},     {65536, "", FS_UNKNOWN},
      {131072, "", FS_UNKNOWN},    {140000, "", FS_UNKNOWN},    {204800, "", FS_UNKNOWN},
      {262144, "", FS_UNKNOWN},    {263168, "", FS_UNKNOWN},    {409600, "", FS_UNKNOWN},
      {523264, "", FS_UNKNOWN},    {524288, "", FS_UNKNOWN},    {1048576, "", FS_UNKNOWN},
      {9437184, "", FS_UNKNOWN},   {102400, "-F 12", FS_FAT12}, {1048576, "-F 16", FS_FAT16},
      {102400, "-F 32", FS_FAT32}, {307200, "-F 32", FS_FAT32}, {40960, "-F 32", FS_FAT32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kib) + " KiB " + c.args);
    Image img;
    ASSERT_TRUE(img.Mkfs(c.kib * 1024, c.args));
    Bpb theirs = ReadBpb(img.path());
    Geometry mine;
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
  EXPECT_EQ(ChooseLayout(FS_FAT32, 20 * 2048, 512, 0, &g), OMVL::OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(ChooseLayout(FS_FAT16, 2 * 2048, 512, 0, &g), OMVL::OMVL_E_BAD_PARAMETER);
  // A cluster size that gives too many clusters for FAT16 is not doubled.
  EXPECT_EQ(ChooseLayout(FS_FAT16, 1024 * 2048, 512, 2048, &g), OMVL::OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(ChooseLayout(FS_FAT16, 1024 * 2048, 512, 1000, &g), OMVL::OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(ChooseLayout(FS_NTFS, 1024 * 2048, 512, 0, &g), OMVL::OMVL_E_BAD_PARAMETER);
  uint32_t lo = 0, hi = 0, pick = 0;
  ASSERT_TRUE(FormatClusterLimits(FS_FAT16, 1024 * 2048, 512, &lo, &hi, &pick));
  EXPECT_EQ(lo, 16384u);
  EXPECT_EQ(hi, 65536u);
  EXPECT_EQ(pick, 16384u);
  ASSERT_TRUE(FormatClusterLimits(FS_FAT32, 1024 * 2048, 512, &lo, &hi, &pick));
  EXPECT_EQ(lo, 512u);
  EXPECT_EQ(pick, 4096u);
  EXPECT_FALSE(FormatClusterLimits(FS_FAT32, 16 * 2048, 512, &lo, &hi, &pick));
}

// Volumes we format pass fsck.fat and show their label and serial in mtools.
TEST(FatFormat, FormatsCleanVolumes) {
  FAT_NEED_TOOLS();
  struct Case {
    uint64_t mib;
    FsKind kind;
    uint32_t cluster;
    const char* label;
    FsKind expect;
  } cases[] = {
      {3, FS_UNKNOWN, 0, "SMALL", FS_FAT12},         {48, FS_UNKNOWN, 0, "", FS_FAT16},
      {128, FS_FAT16, 16384, "big clust", FS_FAT16}, {40, FS_FAT32, 512, "EFI", FS_FAT32},
      {600, FS_UNKNOWN, 0, "Data 2024", FS_FAT32},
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
      EXPECT_NE(out.find("cluster size: " + std::to_string(c.cluster / 512) + " sectors"),
                std::string::npos)
          << out;
    }
    ASSERT_EQ(img.Mtool("mdir", "::", &out), 0) << out;
    EXPECT_NE(out.find("Serial Number is 1234-ABCD"), std::string::npos) << out;
    std::string label = c.label;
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
    EXPECT_EQ(info.freeClusters, info.totalClusters - (c.expect == FS_FAT32 ? 1 : 0));
    if (c.expect == FS_FAT32) {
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
  o.label = "";
  o.hiddenSectors = 1ull << 32;
  EXPECT_EQ(kFatDriver.Format(img.dev(), o), OMVL::OMVL_E_BAD_PARAMETER);
  o.hiddenSectors = 0;
  o.kind = FS_FAT32;  // 8 MiB is far too small
  EXPECT_EQ(kFatDriver.Format(img.dev(), o), OMVL::OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(kFatDriver.Probe(img.dev()), FS_UNKNOWN) << "nothing was written";
}

TEST(FatFormat, ProbeTellsOthersApart) {
  Image img;
  ASSERT_TRUE(img.Make(8 << 20));
  EXPECT_EQ(kFatDriver.Probe(img.dev()), FS_UNKNOWN);
  FormatOptions o;
  ASSERT_EQ(kFatDriver.Format(img.dev(), o), 0u);
  EXPECT_EQ(kFatDriver.Probe(img.dev()), FS_FAT12);
  // An NTFS boot sector keeps the jump but names itself.
  ASSERT_TRUE(omvltest::WriteFileRange(img.path(), 3, "NTFS    ", 8));
  EXPECT_EQ(kFatDriver.Probe(img.dev()), FS_UNKNOWN);
  std::unique_ptr<FsVolume> vol;
  EXPECT_EQ(img.Mount(false, &vol), OMVL::OMVL_E_UNKNOWN_FS);
}

// The hidden-sectors field follows the volume to its new place, in the
// FAT32 backup boot sector too.
TEST(FatFormat, SetPositionWritesHiddenSectors) {
  FAT_NEED_TOOLS();
  Image img;
  ASSERT_TRUE(img.Mkfs(40 << 20, "-F 32 -s 1 -h 63"));
  ASSERT_EQ(kFatDriver.SetPosition(img.dev(), 409640), 0u);
  EXPECT_EQ(fattest::PeekU32(img.path(), 28), 409640u);
  EXPECT_EQ(fattest::PeekU32(img.path(), 6 * 512 + 28), 409640u);
  EXPECT_TRUE(img.Clean());
  EXPECT_EQ(kFatDriver.SetPosition(img.dev(), 1ull << 32), OMVL::OMVL_E_BAD_PARAMETER);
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
      {FS_FAT12, 512, 100},     {FS_FAT12, 4096, 4000},   {FS_FAT16, 2048, 10},
      {FS_FAT16, 2048, 30000},  {FS_FAT16, 32768, 65524}, {FS_FAT32, 512, 10},
      {FS_FAT32, 4096, 500000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.cluster) + " " +
                 std::to_string(c.clusters));
    uint64_t bytes = 0;
    ASSERT_EQ(kFatDriver.MinFormatSize(c.kind, 512, c.cluster, c.clusters, &bytes), 0u);
    Geometry g;
    ASSERT_EQ(ChooseLayout(c.kind, bytes / 512, 512, c.cluster, &g), 0u);
    EXPECT_GE(g.clusterCount, c.clusters);
    Geometry less;
    bool fits = ChooseLayout(c.kind, bytes / 512 - c.cluster / 512, 512, c.cluster, &less) == 0 &&
                less.clusterCount >= c.clusters;
    EXPECT_FALSE(fits);
  }
  uint64_t bytes = 0;
  EXPECT_EQ(kFatDriver.MinFormatSize(FS_FAT12, 512, 512, 5000, &bytes), OMVL::OMVL_E_NOT_SUPPORTED);
  EXPECT_EQ(kFatDriver.MinFormatSize(FS_NTFS, 512, 4096, 10, &bytes), OMVL::OMVL_E_NOT_SUPPORTED);
  uint32_t lo = 0, hi = 0, pick = 0;
  EXPECT_TRUE(kFatDriver.FormatParams(FS_FAT32, 1ull << 30, 512, &lo, &hi, &pick));
  EXPECT_EQ(pick, 4096u);
  EXPECT_FALSE(kFatDriver.FormatParams(FS_HFSPLUS, 1ull << 30, 512, &lo, &hi, &pick));
}

}  // namespace fat_format_test
