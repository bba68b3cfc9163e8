// SPDX-License-Identifier: GPL-2.0-or-later
// Growing FAT volumes past what their FAT maps: the FAT grows, the data
// area starts later and the clusters in its way move. Judged by fsck.fat,
// by mtools (the same tree and contents, the new size in the boot sector
// as minfo reads it), and cut off after any write (a sample; every write
// with VX_EXHAUSTIVE=1, the ctest label exhaustive): right after the cut
// the volume checks clean or carries the grow's mark, and the same resize
// asked again finishes it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/tests/fat_testutil.h"

namespace fat_growfat_test {

using namespace omvl;
using fattest::Image;
using fattest::Pattern;

namespace {

constexpr uint64_t kMiB = 1ull << 20;

struct GrowCase {
  const char* name;
  const char* mkfs;
  uint64_t from;  // bytes
  uint64_t to;
};

// The cut tests take the smallest volumes of their kind.
const GrowCase kCutCases[] = {
    {"Fat32", "-F 32 -s 1", 34 * kMiB, 48 * kMiB},
    {"Fat16", "-F 16 -s 4", 12 * kMiB, 24 * kMiB},
};

const GrowCase kGrowCases[] = {
    {"Fat32SmallClusters", "-F 32 -s 1", 40 * kMiB, 72 * kMiB},
    {"Fat32FourKiBClusters", "-F 32 -s 8", 260 * kMiB, 400 * kMiB},
    {"Fat16", "-F 16 -s 4", 12 * kMiB, 30 * kMiB},
    {"Fat12", "-F 12 -s 1", 1 * kMiB, 2 * kMiB},
};

// Files at the volume's front (where the larger FAT will lie), folders of
// several clusters, a file whose chain runs from the front to far behind
// it, and on FAT32 a root folder of several clusters.
void Populate(FsVolume& vol, std::map<std::string, std::string>* files) {
  auto put = [&](const std::string& path, const std::string& data) {
    ASSERT_EQ(fattest::PutFile(vol, path, data), 0u) << path;
    (*files)[path] = data;
  };
  FsInfo info;
  ASSERT_EQ(vol.GetInfo(&info), 0u);
  const size_t unit = info.clusterSize;
  put("/first.bin", Pattern(3 * unit + 17, 1));
  ASSERT_EQ(vol.MkDir("/docs"), 0u);
  ASSERT_EQ(vol.MkDir("/docs/deep"), 0u);
  for (int i = 0; i < 40; ++i)
    put("/docs/a long file name number " + std::to_string(i) + ".txt", Pattern(unit / 3 * i, i));
  put("/docs/deep/inner.bin", Pattern(5 * unit, 7));
  for (int i = 0; i < 30; ++i) put("/root entry with a long name " + std::to_string(i), "r");
  put("/empty", "");
  // A filler between a chain's two halves, gone again.
  put("/split.bin", Pattern(2 * unit, 8));
  ASSERT_EQ(fattest::PutFile(vol, "/filler", Pattern(info.freeClusters * unit / 4, 9)), 0u);
  std::unique_ptr<FsFile> f;
  ASSERT_EQ(vol.Open("/split.bin", true, &f), 0u);
  const std::string more = Pattern(3 * unit, 10);
  uint32_t done = 0;
  ASSERT_EQ(f->Write(f->Size(), more.data(), uint32_t(more.size()), &done), 0u);
  ASSERT_EQ(f->Flush(), 0u);
  f.reset();
  (*files)["/split.bin"] += more;
  ASSERT_EQ(vol.Unlink("/filler"), 0u);
  ASSERT_EQ(vol.Flush(), 0u);
}

// What mtools makes of the volume: every path, and each file's bytes.
::testing::AssertionResult SameTree(const Image& img, const std::string& listing,
                                    const std::map<std::string, std::string>& files) {
  if (img.MList() != listing) return ::testing::AssertionFailure() << "mdir lists another tree";
  // Every file through one mcopy of the whole tree.
  omvltest::TempDir out;
  std::string text;
  if (omvltest::Run(fattest::Mtools("mcopy") + "-s -n -i " + omvltest::Quote(img.path()) +
                        " '::/*' " + omvltest::Quote(out.file("")),
                    &text) != 0)
    return ::testing::AssertionFailure() << "mcopy: " << text;
  for (const auto& [path, data] : files) {
    std::ifstream in(out.file(path.substr(1)), std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return ::testing::AssertionFailure() << path << " is missing";
    if (got != data) return ::testing::AssertionFailure() << path << " reads back otherwise";
  }
  return ::testing::AssertionSuccess();
}

uint64_t MinfoSectors(const Image& img) {
  std::string out;
  img.Mtool("minfo", "::", &out);
  const std::string key = "big size: ";
  size_t at = out.find(key);
  return at == std::string::npos ? 0 : std::strtoull(out.c_str() + at + key.size(), nullptr, 10);
}

}  // namespace

class FatGrowPastFat : public ::testing::TestWithParam<GrowCase> {};

TEST_P(FatGrowPastFat, LargerFatSameTreeAndClean) {
  FAT_NEED_TOOLS();
  const GrowCase& c = GetParam();
  Image img;
  ASSERT_TRUE(img.Mkfs(c.from, c.mkfs));
  std::map<std::string, std::string> files;
  FsInfo before, after;
  {
    auto vol = img.MountOk(true);
    Populate(*vol, &files);
    ASSERT_EQ(vol->GetInfo(&before), 0u);
  }
  const std::string listing = img.MList();
  const uint32_t fatBefore = fattest::PeekU16(img.path(), 22) ? fattest::PeekU16(img.path(), 22)
                                                              : fattest::PeekU32(img.path(), 36);
  ASSERT_EQ(truncate(img.path().c_str(), off_t(c.to)), 0);
  ASSERT_TRUE(img.Attach());
  {
    auto vol = img.MountOk(true);
    ASSERT_EQ(vol->Resize(c.to, nullptr, nullptr), 0u);
    ASSERT_EQ(vol->GetInfo(&after), 0u);
  }
  EXPECT_EQ(after.kind, before.kind);
  EXPECT_GT(after.totalClusters, before.totalClusters);
  EXPECT_EQ(after.totalClusters - after.freeClusters, before.totalClusters - before.freeClusters);
  EXPECT_EQ(after.firstClusterOffset + after.totalClusters * after.clusterSize, c.to)
      << "no sector left unused past the last whole cluster";
  const uint32_t fatAfter = fattest::PeekU16(img.path(), 22) ? fattest::PeekU16(img.path(), 22)
                                                             : fattest::PeekU32(img.path(), 36);
  EXPECT_GT(fatAfter, fatBefore);
  EXPECT_FALSE(fattest::Marked(img.path()));
  EXPECT_TRUE(img.Clean());
  EXPECT_TRUE(SameTree(img, listing, files));
  if (c.to / 512 >= 65536) {
    EXPECT_EQ(MinfoSectors(img), c.to / 512);
  }
  // The grown volume works on: a file written after it reads back.
  {
    auto vol = img.MountOk(true);
    files["/after grow.bin"] = Pattern(size_t(after.clusterSize) * 9, 11);
    ASSERT_EQ(fattest::PutFile(*vol, "/after grow.bin", files["/after grow.bin"]), 0u);
  }
  EXPECT_TRUE(img.Clean());
  EXPECT_EQ(img.MRead("/after grow.bin"), files["/after grow.bin"]);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatGrowPastFat, ::testing::ValuesIn(kGrowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A grow that would change the type (FAT16 past 65524 clusters) is refused
// without a write.
TEST(FatGrowPastFatLimits, TypeChangeRefusedUnchanged) {
  FAT_NEED_TOOLS();
  Image img;
  ASSERT_TRUE(img.Mkfs(16 * kMiB, "-F 16 -s 1"));
  ASSERT_EQ(truncate(img.path().c_str(), off_t(40 * kMiB)), 0);
  ASSERT_TRUE(img.Attach());
  std::vector<uint8_t> head;
  ASSERT_TRUE(omvltest::ReadFileRange(img.path(), 0, 1 * kMiB, &head));
  {
    auto vol = img.MountOk(true);
    EXPECT_EQ(vol->Resize(40 * kMiB, nullptr, nullptr), OMVL::OMVL_E_NOT_SUPPORTED);
  }
  std::vector<uint8_t> now;
  ASSERT_TRUE(omvltest::ReadFileRange(img.path(), 0, 1 * kMiB, &now));
  EXPECT_TRUE(now == head);
  EXPECT_TRUE(img.Clean());
}

namespace {

std::vector<uint64_t> CutPoints(uint64_t writes) { return fattest::SampledCuts(writes, 3, 4, 7); }

}  // namespace

class FatGrowPastFatCut : public ::testing::TestWithParam<GrowCase> {};

TEST_P(FatGrowPastFatCut, CutAtAnyWriteThenFinishedByTheSameResize) {
  FAT_NEED_TOOLS();
  const GrowCase& c = GetParam();
  Image built("built.img");
  ASSERT_TRUE(built.Mkfs(c.from, c.mkfs));
  std::map<std::string, std::string> files;
  {
    auto vol = built.MountOk(true);
    Populate(*vol, &files);
  }
  const std::string listing = built.MList();
  ASSERT_EQ(truncate(built.path().c_str(), off_t(c.to)), 0);
  const fattest::CutDisk disk(built, c.to);
  ASSERT_TRUE(disk.ok());

  Image img;
  // How many writes a whole grow takes.
  const uint64_t writes = disk.CountWrites(img, [&] {
    auto vol = img.MountOk(true);
    ASSERT_EQ(vol->Resize(c.to, nullptr, nullptr), 0u);
  });
  ASSERT_GT(writes, 5u);

  for (uint64_t cut : CutPoints(writes)) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(writes) + " writes");
    omvltest::FaultPlan plan;
    ASSERT_NO_FATAL_FAILURE(disk.Cut(img, cut, &plan, [&] {
      auto vol = img.MountOk(true);
      EXPECT_NE(vol->Resize(c.to, nullptr, nullptr), 0u);
    }));
    // Unmarked, it is the old volume or the grown one, which fsck.fat
    // accepts (it may remark on a free count not yet written).
    if (!fattest::Marked(img.path())) {
      std::string text;
      EXPECT_EQ(img.Fsck(&text), 0) << text;
    }
    {
      auto vol = img.MountOk(true);
      ASSERT_EQ(vol->Resize(c.to, nullptr, nullptr), 0u);
      FsInfo info;
      ASSERT_EQ(vol->GetInfo(&info), 0u);
      EXPECT_EQ(info.firstClusterOffset + info.totalClusters * info.clusterSize, c.to);
    }
    EXPECT_FALSE(fattest::Marked(img.path()));
    EXPECT_TRUE(img.Clean());
    EXPECT_TRUE(SameTree(img, listing, files));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatGrowPastFatCut, ::testing::ValuesIn(kCutCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace fat_growfat_test
