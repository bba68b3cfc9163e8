// SPDX-License-Identifier: GPL-2.0-or-later
// FAT16 volumes grown past the clusters FAT16 counts: they come out FAT32
// with clusters small enough for FAT32's counts, judged by fsck.fat -n,
// by `file -s` and minfo (the type and the size the boot sector gives)
// and by mtools (the same tree, every file's bytes); one that neither its
// own size nor FAT16's largest gives FAT32's clusters is refused without
// a write (fat_growfat_test.cpp). Cut off after any write (a sample;
// every write with VX_EXHAUSTIVE=1, the ctest label exhaustive): the cut
// leaves a volume that checks clean or carries the mark of a cut phase,
// and the same resize asked again finishes it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/tests/fat_testutil.h"
#include "compat/omvl/tests/testutil.h"

namespace fat_widen_test {

using namespace omvl;
using fattest::Image;
using fattest::Pattern;

namespace {

constexpr uint64_t kMiB = 1ull << 20;

struct WidenCase {
  const char* name;
  const char* mkfs;
  uint64_t from, to;  // bytes
  uint32_t cluster;   // the FAT32 cluster size it ends with
};

const WidenCase kCases[] = {
    // 2 KiB clusters: FAT32's count of 1 KiB clusters only once the
    // volume has grown as FAT16 as far as it goes (128 MiB).
    {"GrowsAsFat16First", "-F 16 -s 4", 48 * kMiB, 300 * kMiB, 1024},
    // 1 KiB clusters: converted at its own size into 512-byte ones.
    {"ConvertsAtItsOwnSize", "-F 16 -s 2", 60 * kMiB, 200 * kMiB, 512},
};

// Files at the volume's front (where the FAT32 FATs will lie), folders
// of several clusters, a file whose chain runs from the front to far
// behind it, an empty file and a label.
void Populate(FsVolume& vol, std::map<std::string, std::string>* files) {
  auto put = [&](const std::string& path, const std::string& data) {
    ASSERT_EQ(fattest::PutFile(vol, path, data), 0u) << path;
    (*files)[path] = data;
  };
  ASSERT_EQ(vol.SetLabel("WIDENME"), 0u);
  FsInfo info;
  ASSERT_EQ(vol.GetInfo(&info), 0u);
  const size_t unit = info.clusterSize;
  put("/first.bin", Pattern(3 * unit + 17, 1));
  ASSERT_EQ(vol.MkDir("/docs"), 0u);
  ASSERT_EQ(vol.MkDir("/docs/deep"), 0u);
  for (int i = 0; i < 40; ++i)
    put("/docs/a long file name number " + std::to_string(i) + ".txt", Pattern(unit / 3 * i, i));
  put("/docs/deep/inner.bin", Pattern(5 * unit + 1, 7));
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

// What the outside readers say the volume is: FAT32 (`file -s`), of
// `bytes` (minfo's sector count) in clusters of `cluster` bytes.
::testing::AssertionResult Fat32Of(const Image& img, uint64_t bytes, uint32_t cluster) {
  std::string says;
  omvltest::Run("file -s " + omvltest::Quote(img.path()), &says);
  if (says.find("FAT (32 bit)") == std::string::npos)
    return ::testing::AssertionFailure() << "file -s: " << says;
  std::string minfo;
  if (img.Mtool("minfo", "::", &minfo) != 0) return ::testing::AssertionFailure() << minfo;
  const std::string spc = "cluster size: " + std::to_string(cluster / 512) + " sectors";
  const std::string total = "big size: " + std::to_string(bytes / 512) + " sectors";
  if (minfo.find(spc) == std::string::npos || minfo.find(total) == std::string::npos)
    return ::testing::AssertionFailure() << "minfo wants " << spc << ", " << total << ":\n"
                                         << minfo;
  return ::testing::AssertionSuccess();
}

}  // namespace

class FatWiden : public ::testing::TestWithParam<WidenCase> {};

TEST_P(FatWiden, GrownAsFat32WithTheSameTree) {
  FAT_NEED_TOOLS();
  const WidenCase& c = GetParam();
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
  ASSERT_EQ(truncate(img.path().c_str(), off_t(c.to)), 0);
  ASSERT_TRUE(img.Attach());
  {
    auto vol = img.MountOk(true);
    ASSERT_EQ(vol->Resize(c.to, nullptr, nullptr), 0u);
    ASSERT_EQ(vol->GetInfo(&after), 0u);
  }
  EXPECT_EQ(after.label, "WIDENME");
  EXPECT_EQ(after.serial, before.serial);
  EXPECT_FALSE(fattest::Marked(img.path()));
  EXPECT_TRUE(img.Clean());
  EXPECT_TRUE(Fat32Of(img, c.to, c.cluster));
  EXPECT_TRUE(SameTree(img, listing, files));
  // The volume works on: a file written after it reads back.
  {
    auto vol = img.MountOk(true);
    files["/after.bin"] = Pattern(size_t(after.clusterSize) * 9 + 3, 11);
    ASSERT_EQ(fattest::PutFile(*vol, "/after.bin", files["/after.bin"]), 0u);
  }
  EXPECT_TRUE(img.Clean());
  EXPECT_EQ(img.MRead("/after.bin"), files["/after.bin"]);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatWiden, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class FatWidenCut : public ::testing::TestWithParam<WidenCase> {};

TEST_P(FatWidenCut, CutAtAnyWriteThenFinishedByTheSameResize) {
  FAT_NEED_TOOLS();
  const WidenCase& c = GetParam();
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
  const uint64_t writes = disk.CountWrites(img, [&] {
    auto vol = img.MountOk(true);
    ASSERT_EQ(vol->Resize(c.to, nullptr, nullptr), 0u);
  });
  ASSERT_GT(writes, 5u);

  for (uint64_t cut : fattest::SampledCuts(writes, 3, 4, 9)) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(writes) + " writes");
    omvltest::FaultPlan plan;
    ASSERT_NO_FATAL_FAILURE(disk.Cut(img, cut, &plan, [&] {
      auto vol = img.MountOk(true);
      EXPECT_NE(vol->Resize(c.to, nullptr, nullptr), 0u);
    }));
    // Unmarked, it is a whole FAT16 or FAT32 volume of some size on the
    // way, which fsck.fat accepts (it may remark on a free count not yet
    // written).
    if (!fattest::Marked(img.path())) {
      std::string text;
      EXPECT_EQ(img.Fsck(&text), 0) << text;
    }
    {
      auto vol = img.MountOk(true);
      ASSERT_EQ(vol->Resize(c.to, nullptr, nullptr), 0u);
    }
    EXPECT_FALSE(fattest::Marked(img.path()));
    EXPECT_TRUE(img.Clean());
    EXPECT_TRUE(Fat32Of(img, c.to, c.cluster));
    EXPECT_TRUE(SameTree(img, listing, files));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatWidenCut, ::testing::Values(kCases[0]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace fat_widen_test
