// SPDX-License-Identifier: GPL-2.0-or-later
// FAT volumes converted in place through ITE_ConvertFS: FAT16 to FAT32,
// smaller clusters, FAT12 to FAT16. Judged by fsck.fat -n, by what
// minfo and `file -s` read from the boot sector, and by mtools (the same
// tree, every file's bytes); refused conversions change no byte; and cut
// off after any write (a sample; every write with VX_EXHAUSTIVE=1, the
// ctest label exhaustive): the cut leaves the old volume or the new one
// with every file readable, and the same conversion asked again finishes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/core/fskinds.h"
#include "compat/omvl/tests/fat_testutil.h"
#include "compat/omvl/tests/testutil.h"

namespace fat_convert_test {

using namespace omvl;
using fattest::Image;
using fattest::Pattern;

namespace {

constexpr uint64_t kMiB = 1ull << 20;

struct ConvertCase {
  const char* name;
  uint64_t bytes;
  const char* mkfs;
  uint32_t toType;  // the library's type bits
  uint32_t toCluster;
  const char* fileSays;  // what `file -s` names the result
  uint32_t sector = 512;
};

const ConvertCase kCases[] = {
    {"Fat16ToFat32", 48 * kMiB, "-F 16 -s 4", FSTYPE_FAT32, 512, "FAT (32 bit)"},
    {"Fat16ToFat32TwoKiB", 300 * kMiB, "-F 16 -s 16", FSTYPE_FAT32, 2048, "FAT (32 bit)"},
    {"Fat16SmallerClusters", 40 * kMiB, "-F 16 -s 8", FSTYPE_FAT16, 1024, "FAT (16 bit)"},
    {"Fat32SmallerClusters", 300 * kMiB, "-F 32 -s 8", FSTYPE_FAT32, 2048, "FAT (32 bit)"},
    {"Fat12ToFat16", 8 * kMiB, "-F 12 -s 8", FSTYPE_FAT16, 512, "FAT (16 bit)"},
    {"Fat16ToFat32FourKiBSectors", 300 * kMiB, "-S 4096 -F 16 -s 4", FSTYPE_FAT32, 4096,
     "FAT (32 bit)", 4096},
};

// Files at the volume's front (where the new FATs will lie), folders of
// several clusters, a file whose chain runs from the front to far behind
// it, sizes that end inside a new cluster and on an old cluster's end,
// empty files and a volume label.
void Populate(FsVolume& vol, std::map<std::string, std::string>* files) {
  auto put = [&](const std::string& path, const std::string& data) {
    ASSERT_EQ(fattest::PutFile(vol, path, data), 0u) << path;
    (*files)[path] = data;
  };
  ASSERT_EQ(vol.SetLabel("CONVERTME"), 0u);
  FsInfo info;
  ASSERT_EQ(vol.GetInfo(&info), 0u);
  const size_t unit = info.clusterSize;
  put("/first.bin", Pattern(3 * unit + 17, 1));
  put("/whole.bin", Pattern(2 * unit, 2));
  put("/one byte", "x");
  ASSERT_EQ(vol.MkDir("/docs"), 0u);
  ASSERT_EQ(vol.MkDir("/docs/deep"), 0u);
  for (int i = 0; i < 40; ++i)
    put("/docs/a long file name number " + std::to_string(i) + ".txt", Pattern(unit / 3 * i, i));
  put("/docs/deep/inner.bin", Pattern(5 * unit + 1, 7));
  for (int i = 0; i < 30; ++i) put("/root entry with a long name " + std::to_string(i), "r");
  put("/empty", "");
  put("/split.bin", Pattern(2 * unit, 8));
  ASSERT_EQ(fattest::PutFile(vol, "/filler", Pattern(info.freeClusters * unit / 4, 9)), 0u);
  std::unique_ptr<FsFile> f;
  ASSERT_EQ(vol.Open("/split.bin", true, &f), 0u);
  const std::string more = Pattern(3 * unit - 5, 10);
  uint32_t done = 0;
  ASSERT_EQ(f->Write(f->Size(), more.data(), uint32_t(more.size()), &done), 0u);
  ASSERT_EQ(f->Flush(), 0u);
  f.reset();
  (*files)["/split.bin"] += more;
  ASSERT_EQ(vol.Unlink("/filler"), 0u);
  ASSERT_EQ(vol.Flush(), 0u);
}

::testing::AssertionResult SameTree(const Image& img, const std::string& listing,
                                    const std::map<std::string, std::string>& files) {
  if (img.MList() != listing)
    return ::testing::AssertionFailure() << "mdir lists another tree:\n" << img.MList();
  const fattest::MtoolsTree tree = img.MReadAll();
  for (const auto& [path, data] : files)
    if (!tree.Holds(path, data))
      return ::testing::AssertionFailure() << path << " reads back otherwise\n" << tree.log;
  return ::testing::AssertionSuccess();
}

std::string FileSays(const std::string& path) {
  std::string out;
  omvltest::Run("file -s " + omvltest::Quote(path), &out);
  return out;
}

uint32_t ConvertImage(Image& img, uint32_t type, uint32_t cluster) {
  return OMVL::ITE_ConvertFS(&img.block(), omvltest::Mm(), omvltest::Strings(), omvltest::Time(),
                             type, cluster, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                             nullptr, 2, nullptr);
}

// The type by the boot sector's FAT length fields, as fsck.fat reads it.
bool SaysFat32(const std::string& path) { return fattest::PeekU16(path, 22) == 0; }

}  // namespace

class FatConvert : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(FatConvert, SameTreeCleanAndTheNewType) {
  FAT_NEED_TOOLS();
  const ConvertCase& c = GetParam();
  Image img;
  img.setSectorSize(c.sector);
  ASSERT_TRUE(img.Mkfs(c.bytes, c.mkfs));
  std::map<std::string, std::string> files;
  FsInfo before, after;
  {
    auto vol = img.MountOk(true);
    Populate(*vol, &files);
    ASSERT_EQ(vol->GetInfo(&before), 0u);
  }
  const std::string listing = img.MList();
  ASSERT_EQ(ConvertImage(img, c.toType, c.toCluster), 0u);
  {
    auto vol = img.MountOk(true);
    ASSERT_EQ(vol->GetInfo(&after), 0u);
  }
  EXPECT_EQ(TypeBitsOf(after.kind), c.toType);
  EXPECT_EQ(after.clusterSize, c.toCluster);
  EXPECT_EQ(after.label, "CONVERTME");
  EXPECT_EQ(after.serial, before.serial);
  EXPECT_FALSE(fattest::Marked(img.path()));
  EXPECT_TRUE(img.Clean());
  EXPECT_TRUE(SameTree(img, listing, files));
  std::string minfo;
  ASSERT_EQ(img.Mtool("minfo", "::", &minfo), 0) << minfo;
  EXPECT_NE(minfo.find("cluster size: " + std::to_string(c.toCluster / c.sector) + " sectors"),
            std::string::npos)
      << minfo;
  EXPECT_NE(FileSays(img.path()).find(c.fileSays), std::string::npos) << FileSays(img.path());
  // Every byte the files do not fill in their last cluster is free now.
  const uint64_t used = after.totalClusters - after.freeClusters;
  EXPECT_LT(used,
            (before.totalClusters - before.freeClusters) * (before.clusterSize / c.toCluster));
  // The volume works on: a file written after it reads back, and asked
  // again for what it now is, the conversion changes nothing.
  {
    auto vol = img.MountOk(true);
    files["/after.bin"] = Pattern(size_t(after.clusterSize) * 9 + 3, 11);
    ASSERT_EQ(fattest::PutFile(*vol, "/after.bin", files["/after.bin"]), 0u);
    ASSERT_EQ(vol->Unlink("/first.bin"), 0u);
    files.erase("/first.bin");
  }
  std::vector<uint8_t> now;
  ASSERT_TRUE(omvltest::ReadFileRange(img.path(), 0, c.bytes, &now));
  ASSERT_TRUE(img.Attach());
  EXPECT_EQ(ConvertImage(img, c.toType, c.toCluster), 0u);
  std::vector<uint8_t> again;
  ASSERT_TRUE(omvltest::ReadFileRange(img.path(), 0, c.bytes, &again));
  EXPECT_TRUE(now == again);
  EXPECT_TRUE(img.Clean());
  EXPECT_EQ(img.MRead("/after.bin"), files["/after.bin"]);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatConvert, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  uint64_t bytes;
  const char* mkfs;
  uint32_t toType;
  uint32_t toCluster;
};

// What cannot be done without moving every file's data, or would make a
// volume that reads as another type, is refused before any write.
const RefusedCase kRefused[] = {
    // FAT16's clusters as they are give FAT32 too few clusters.
    {"Fat32WithTooFewClusters", 40 * kMiB, "-F 16 -s 4", FSTYPE_FAT32, 2048},
    {"LargerClusters", 40 * kMiB, "-F 16 -s 4", FSTYPE_FAT16, 4096},
    {"Fat32ToFat16", 300 * kMiB, "-F 32 -s 8", FSTYPE_FAT16, 4096},
    {"FatToExfat", 40 * kMiB, "-F 16 -s 4", FSTYPE_EXFAT, 4096},
    // Smaller clusters past what FAT16 counts.
    {"Fat16PastItsClusters", 40 * kMiB, "-F 16 -s 4", FSTYPE_FAT16, 512},
    {"NotAPowerOfTwo", 40 * kMiB, "-F 16 -s 4", FSTYPE_FAT32, 1536},
};

class FatConvertRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(FatConvertRefused, NoByteChanges) {
  FAT_NEED_TOOLS();
  const RefusedCase& c = GetParam();
  Image img;
  ASSERT_TRUE(img.Mkfs(c.bytes, c.mkfs));
  std::map<std::string, std::string> files;
  {
    auto vol = img.MountOk(true);
    Populate(*vol, &files);
  }
  std::vector<uint8_t> head;
  ASSERT_TRUE(omvltest::ReadFileRange(img.path(), 0, c.bytes, &head));
  const uint32_t rc = ConvertImage(img, c.toType, c.toCluster);
  EXPECT_NE(rc, 0u);
  std::vector<uint8_t> now;
  ASSERT_TRUE(omvltest::ReadFileRange(img.path(), 0, c.bytes, &now));
  EXPECT_TRUE(now == head);
  EXPECT_TRUE(img.Clean());
}

INSTANTIATE_TEST_SUITE_P(Cases, FatConvertRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// A volume without room for the new FATs and the folders' copies is
// refused before any write too.
TEST(FatConvertRoom, AFullVolumeIsRefusedUnchanged) {
  FAT_NEED_TOOLS();
  Image img;
  ASSERT_TRUE(img.Mkfs(48 * kMiB, "-F 16 -s 4"));
  {
    auto vol = img.MountOk(true);
    FsInfo info;
    ASSERT_EQ(vol->GetInfo(&info), 0u);
    ASSERT_EQ(
        fattest::PutFile(*vol, "/full", Pattern((info.freeClusters - 2) * info.clusterSize, 3)),
        0u);
  }
  std::vector<uint8_t> head;
  ASSERT_TRUE(omvltest::ReadFileRange(img.path(), 0, 48 * kMiB, &head));
  EXPECT_EQ(ConvertImage(img, FSTYPE_FAT32, 512), OMVL::OMVL_E_NO_SPACE);
  std::vector<uint8_t> now;
  ASSERT_TRUE(omvltest::ReadFileRange(img.path(), 0, 48 * kMiB, &now));
  EXPECT_TRUE(now == head);
}

// A volume the check finds fault with (here a chain no entry owns) is
// not converted: the conversion takes every unowned cluster for its own
// after a cut.
TEST(FatConvertRoom, AVolumeWithALostChainIsRefusedUnchanged) {
  FAT_NEED_TOOLS();
  Image img;
  ASSERT_TRUE(img.Mkfs(48 * kMiB, "-F 16 -s 4"));
  std::map<std::string, std::string> files;
  uint32_t last = 0;
  {
    auto vol = img.MountOk(true);
    Populate(*vol, &files);
    FsInfo info;
    ASSERT_EQ(vol->GetInfo(&info), 0u);
    last = uint32_t(info.totalClusters) + 1;
  }
  const uint32_t reserved = fattest::PeekU16(img.path(), 14);
  const uint32_t fatSectors = fattest::PeekU16(img.path(), 22);
  for (uint32_t copy = 0; copy < 2; ++copy)
    ASSERT_TRUE(fattest::PokeU16(img.path(), (reserved + copy * fatSectors) * 512ull + 2ull * last,
                                 0xFFFF));
  ASSERT_TRUE(img.Attach());
  std::vector<uint8_t> head;
  ASSERT_TRUE(omvltest::ReadFileRange(img.path(), 0, 48 * kMiB, &head));
  EXPECT_EQ(ConvertImage(img, FSTYPE_FAT32, 512), OMVL::OMVL_E_BAD_STATE);
  std::vector<uint8_t> now;
  ASSERT_TRUE(omvltest::ReadFileRange(img.path(), 0, 48 * kMiB, &now));
  EXPECT_TRUE(now == head);
}

namespace {

std::vector<uint64_t> CutPoints(uint64_t writes) { return fattest::SampledCuts(writes, 3, 4, 9); }

const ConvertCase kCutCases[] = {
    {"Fat16ToFat32", 48 * kMiB, "-F 16 -s 4", FSTYPE_FAT32, 512, "FAT (32 bit)"},
    {"Fat16SmallerClusters", 40 * kMiB, "-F 16 -s 8", FSTYPE_FAT16, 1024, "FAT (16 bit)"},
};

}  // namespace

class FatConvertCut : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(FatConvertCut, OldOrNewAfterAnyCutThenFinishedByTheSameConversion) {
  FAT_NEED_TOOLS();
  const ConvertCase& c = GetParam();
  Image built("built.img");
  ASSERT_TRUE(built.Mkfs(c.bytes, c.mkfs));
  std::map<std::string, std::string> files;
  {
    auto vol = built.MountOk(true);
    Populate(*vol, &files);
  }
  const std::string listing = built.MList();
  const fattest::CutDisk disk(built, c.bytes);
  ASSERT_TRUE(disk.ok());
  const std::vector<uint8_t>& pristine = disk.pristine();

  Image img;
  const uint64_t writes =
      disk.CountWrites(img, [&] { ASSERT_EQ(ConvertImage(img, c.toType, c.toCluster), 0u); });
  ASSERT_GT(writes, 5u);

  for (uint64_t cut : CutPoints(writes)) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(writes) + " writes");
    omvltest::FaultPlan plan;
    ASSERT_NO_FATAL_FAILURE(disk.Cut(
        img, cut, &plan, [&] { EXPECT_NE(ConvertImage(img, c.toType, c.toCluster), 0u); }));
    // Every file reads as it did, whatever the cut left.
    EXPECT_TRUE(SameTree(img, listing, files));
    // Unmarked, it is the old volume or the new one, and clean.
    if (!fattest::Marked(img.path())) {
      EXPECT_TRUE(img.Clean());
      std::vector<uint8_t> boot;
      ASSERT_TRUE(omvltest::ReadFileRange(img.path(), 0, 512, &boot));
      const bool old = std::equal(boot.begin(), boot.end(), pristine.begin());
      const bool converted =
          boot[13] == c.toCluster / 512 && (c.toType == FSTYPE_FAT32) == SaysFat32(img.path());
      EXPECT_TRUE(old || converted);
    }
    ASSERT_EQ(ConvertImage(img, c.toType, c.toCluster), 0u);
    {
      auto vol = img.MountOk(true);
      FsInfo info;
      ASSERT_EQ(vol->GetInfo(&info), 0u);
      EXPECT_EQ(TypeBitsOf(info.kind), c.toType);
      EXPECT_EQ(info.clusterSize, c.toCluster);
    }
    EXPECT_FALSE(fattest::Marked(img.path()));
    EXPECT_TRUE(img.Clean());
    EXPECT_TRUE(SameTree(img, listing, files));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatConvertCut, ::testing::ValuesIn(kCutCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace fat_convert_test
