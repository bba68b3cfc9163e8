// SPDX-License-Identifier: GPL-2.0-or-later
// Minimum size, grow and shrink: the data survives, the shrunk volume
// holds nothing past its new end, the checker and sleuthkit agree, and a
// shrink reaches exactly the minimum it announced.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/hfsplus/hfsvolume.h"
#include "compat/omvl/tests/hfsplus_oracle.h"
#include "compat/omvl/tests/hfsplus_testutil.h"
#include "testsupport/needs.h"

namespace hfsplus_resize_test {

using namespace hfstest;
namespace hfs = omvl::hfs;

namespace {

std::string Lines(const omvl::CheckReport& r) {
  std::string s;
  for (const std::string& l : r.lines) s += l + "\n";
  return s;
}

void ExpectClean(omvl::FsVolume* vol) {
  omvl::CheckReport r;
  ASSERT_EQ(0u, vol->Check(false, &r, nullptr));
  EXPECT_EQ(0u, r.errors) << Lines(r);
}

// A volume whose catalog, extents overflow file and files reach into the
// last part: a filler takes the middle while the catalog grows behind it,
// then the filler goes.
class HfsShrink : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    image = dir.file("vol.img");
    ASSERT_EQ(0u, FormatImage(image, kSize, GetParam(), omvl::FsKind::HfsPlus, 4096));
    Image img;
    ASSERT_EQ(0u, MountImage(image, true, &img));
    omvl::FsInfo info;
    ASSERT_EQ(0u, img.vol->GetInfo(&info));
    const uint64_t fill = (info.freeClusters - 1400) * 4096ull;
    ASSERT_EQ(0u, WriteNew(img.vol.get(), "/filler", std::string(fill, 'f')));
    ASSERT_EQ(0u, img.vol->MkDir("/many"));
    for (int i = 0; i < 900; ++i) {
      const std::string name = "/many/a file with a rather long name number " + std::to_string(i);
      const std::string data = Pattern(100 + i, i);
      ASSERT_EQ(0u, WriteNew(img.vol.get(), name, data)) << i;
      files[name] = data;
    }
    // Two files written in turns: many extents, overflow records.
    std::unique_ptr<omvl::FsFile> a, b;
    ASSERT_EQ(0u, img.vol->Create("/frag a", &a));
    ASSERT_EQ(0u, img.vol->Create("/frag b", &b));
    std::string da = Pattern(30 * 4096, 100), db = Pattern(30 * 4096, 200);
    uint32_t done;
    for (int i = 0; i < 30; ++i) {
      ASSERT_EQ(0u, a->Write(uint64_t(i) * 4096, da.data() + i * 4096, 4096, &done));
      ASSERT_EQ(0u, b->Write(uint64_t(i) * 4096, db.data() + i * 4096, 4096, &done));
    }
    a.reset();
    b.reset();
    files["/frag a"] = da;
    files["/frag b"] = db;
    ASSERT_EQ(0u, img.vol->Unlink("/filler"));
    auto* hv = static_cast<hfs::Volume*>(img.vol.get());
    ASSERT_GT(hv->header().catalogFile.extents[1].blockCount, 0u) << "catalog did not grow";
    ExpectClean(img.vol.get());
    ASSERT_EQ(0u, img.vol->Flush());
  }
  void ExpectFiles(omvl::FsVolume* vol) {
    for (const auto& [name, data] : files) {
      std::string back;
      ASSERT_EQ(0u, ReadAll(vol, name, &back)) << name;
      EXPECT_TRUE(back == data) << name;
    }
  }
  static constexpr uint64_t kSize = 40ull << 20;
  omvltest::TempDir dir;
  std::string image;
  std::map<std::string, std::string> files;
};

TEST_P(HfsShrink, ReachesTheAnnouncedMinimumAndKeepsEverything) {
  uint64_t minSize = 0;
  {
    Image img;
    ASSERT_EQ(0u, MountImage(image, true, &img));
    ASSERT_EQ(0u, img.vol->GetMinSize(&minSize));
    EXPECT_LT(minSize, kSize / 2);
    EXPECT_EQ(OMVL::OMVL_E_NO_SPACE, img.vol->Resize(minSize - 4096, nullptr, nullptr));
    omvltest::TestMessage msg;
    omvl::Progress progress;
    progress.msg = &msg;
    ASSERT_EQ(0u, img.vol->Resize(minSize, &progress, nullptr));
    omvl::FsInfo info;
    ASSERT_EQ(0u, img.vol->GetInfo(&info));
    EXPECT_EQ(minSize / 4096, info.totalClusters);
  }
  // Only the new size is left of the partition.
  ASSERT_EQ(0,
            omvltest::Run("truncate -s " + std::to_string(minSize) + " " + omvltest::Quote(image)));
  Image img;
  ASSERT_EQ(0u, MountImage(image, true, &img));
  ExpectClean(img.vol.get());
  ExpectFiles(img.vol.get());
  ASSERT_EQ(0u, WriteNew(img.vol.get(), "/after", "still writable"));
  ExpectClean(img.vol.get());
  img.Close();
  if (omvltest::HaveTool("fsstat")) {
    SleuthView v = Sleuth(image);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(minSize / 4096, v.total);
    EXPECT_EQ(v.total - v.free, v.allocated);
    EXPECT_TRUE(IcatText(image, v.files["frag b"]) == files["/frag b"]);
  }
}

TEST_P(HfsShrink, BreakLeavesASoundVolumeThatShrinksLater) {
  Image img;
  ASSERT_EQ(0u, MountImage(image, true, &img));
  uint64_t minSize = 0;
  ASSERT_EQ(0u, img.vol->GetMinSize(&minSize));
  omvltest::TestMessage msg;
  msg.breakAfter = 3;
  omvl::Progress progress;
  progress.msg = &msg;
  EXPECT_EQ(OMVL::OMVL_E_BROKEN_BY_USER, img.vol->Resize(minSize, &progress, nullptr));
  omvl::FsInfo info;
  ASSERT_EQ(0u, img.vol->GetInfo(&info));
  EXPECT_EQ(kSize / 4096, info.totalClusters);
  ExpectClean(img.vol.get());
  ExpectFiles(img.vol.get());
  ASSERT_EQ(0u, img.vol->Resize(minSize + (1 << 20), nullptr, nullptr));
  ExpectClean(img.vol.get());
  ExpectFiles(img.vol.get());
}

INSTANTIATE_TEST_SUITE_P(Journal, HfsShrink, ::testing::Bool(),
                         [](const auto& i) { return i.param ? "Journaled" : "Plain"; });

struct GrowCase {
  const char* name;
  uint32_t block;
  uint64_t from, to;
};

class HfsGrow : public ::testing::TestWithParam<GrowCase> {};

TEST_P(HfsGrow, UsesTheNewSpaceAndMovesTheAlternateHeader) {
  const GrowCase& c = GetParam();
  omvltest::TempDir dir;
  const std::string image = dir.file("vol.img");
  ASSERT_EQ(0u, FormatImage(image, c.from, true, omvl::FsKind::HfsPlus, c.block));
  ASSERT_TRUE(omvltest::MakeSparseFile(image, c.to));
  const std::string big = Pattern(static_cast<size_t>(c.from), 9);  // more than the old volume held
  {
    Image img;
    ASSERT_EQ(0u, MountImage(image, true, &img));
    EXPECT_EQ(OMVL::OMVL_E_BAD_PARAMETER, img.vol->Resize(c.to + c.block, nullptr, nullptr));
    ASSERT_EQ(0u, img.vol->Resize(c.to, nullptr, nullptr));
    ASSERT_EQ(0u, WriteNew(img.vol.get(), "/big", big));
    ExpectClean(img.vol.get());
  }
  Image img;
  ASSERT_EQ(0u, MountImage(image, false, &img));
  omvl::FsInfo info;
  ASSERT_EQ(0u, img.vol->GetInfo(&info));
  EXPECT_EQ(c.to / c.block, info.totalClusters);
  std::string back;
  ASSERT_EQ(0u, ReadAll(img.vol.get(), "/big", &back));
  EXPECT_TRUE(back == big);
  ExpectClean(img.vol.get());
  img.Close();
  if (omvltest::HaveTool("fsstat")) {
    SleuthView v = Sleuth(image);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(c.to / c.block, v.total);
    EXPECT_EQ(v.total - v.free, v.allocated);
  }
}

const GrowCase kGrow[] = {
    {"Double", 4096, 16ull << 20, 32ull << 20},
    {"BitmapMustGrow", 512, 8ull << 20, 40ull << 20},
};
INSTANTIATE_TEST_SUITE_P(Cases, HfsGrow, ::testing::ValuesIn(kGrow),
                         [](const auto& i) { return std::string(i.param.name); });

// A partition is rarely a whole number of the volume's blocks: a shrink to
// such a size keeps a partial block behind the last one, with the
// alternate header in it. The engine enlarges the partition before it
// grows the volume, so the next mount sees a device that reaches far past
// that header; it must still find it, grow, and shrink again.
struct RegrowCase {
  const char* name;
  uint32_t block;
};

class HfsRegrow : public ::testing::TestWithParam<RegrowCase> {
 protected:
  static constexpr uint64_t kStart = 1ull << 20;  // the partition's place on the disk
  static constexpr uint64_t kSize = 24ull << 20;

  // Shrinks the volume in the window [kStart, kStart + kSize) to 5% above
  // its minimum, at a size that is not a whole number of blocks.
  uint64_t ShrinkToPartialBlock(const std::string& disk, uint32_t block) {
    Image img;
    EXPECT_EQ(0u, MountImage(disk, true, &img, kStart, kSize));
    uint64_t minSize = 0;
    EXPECT_EQ(0u, img.vol->GetMinSize(&minSize));
    uint64_t target = (minSize + minSize / 20 + 511) / 512 * 512;
    if (target % block == 0) target += 512;
    EXPECT_NE(0u, target % block);
    EXPECT_EQ(0u, img.vol->Resize(target, nullptr, nullptr));
    ExpectClean(img.vol.get());
    return target;
  }

  void ExpectFiles(omvl::FsVolume* vol) {
    for (const auto& [name, data] : files) {
      std::string back;
      ASSERT_EQ(0u, ReadAll(vol, name, &back)) << name;
      EXPECT_TRUE(back == data) << name;
    }
  }

  // sleuthkit over the window's bytes, as a partition of their own.
  void ExpectSleuthAgrees(const std::string& disk, uint64_t bytes, uint32_t block) {
    if (!omvltest::HaveTool("fsstat")) VX_MISSING() << "sleuthkit is not installed";
    const std::string part = dir.file("part.img");
    std::vector<uint8_t> v;
    ASSERT_TRUE(omvltest::ReadFileRange(disk, kStart, bytes, &v));
    ASSERT_TRUE(omvltest::MakeSparseFile(part, 0));
    ASSERT_TRUE(omvltest::WriteFileRange(part, 0, v.data(), v.size()));
    SleuthView sv = Sleuth(part);
    ASSERT_TRUE(sv.ok);
    EXPECT_EQ(bytes / block, sv.total);
    EXPECT_EQ(sv.total - sv.free, sv.allocated);
    EXPECT_TRUE(IcatText(part, sv.files["docs/large"]) == files["/docs/large"]);
  }

  omvltest::TempDir dir;
  std::map<std::string, std::string> files;
};

TEST_P(HfsRegrow, ShrunkToAPartialBlockGrowsAndShrinksAgain) {
  const RegrowCase& c = GetParam();
  const std::string disk = dir.file("disk.img");
  ASSERT_TRUE(omvltest::MakeSparseFile(disk, kStart + kSize + (4ull << 20)));
  {
    omvltest::FileBlock window(disk, kStart, kSize);
    omvl::BlockDev dev(&window);
    omvl::FormatOptions o;
    o.kind = omvl::FsKind::HfsPlus;
    o.clusterSize = c.block;
    o.label = "Regrow";
    ASSERT_EQ(0u, HfsDriver()->Format(dev, o));
  }
  {
    Image img;
    ASSERT_EQ(0u, MountImage(disk, true, &img, kStart, kSize));
    ASSERT_EQ(0u, img.vol->MkDir("/docs"));
    files["/docs/large"] = Pattern(3 << 20, 1);
    files["/small"] = Pattern(5000, 2);
    for (int i = 0; i < 40; ++i)
      files["/docs/note " + std::to_string(i)] = Pattern(700 + i * 300, i + 3);
    for (const auto& [name, data] : files)
      ASSERT_EQ(0u, WriteNew(img.vol.get(), name, data)) << name;
  }
  const uint64_t shrunk = ShrinkToPartialBlock(disk, c.block);
  {
    // The partition as the shrink left it.
    Image img;
    ASSERT_EQ(0u, MountImage(disk, false, &img, kStart, shrunk));
    ExpectClean(img.vol.get());
  }
  ExpectSleuthAgrees(disk, shrunk, c.block);
  {
    // The partition is enlarged first, then the volume grows into it.
    Image img;
    ASSERT_EQ(0u, MountImage(disk, true, &img, kStart, kSize));
    ExpectClean(img.vol.get());
    ASSERT_EQ(0u, img.vol->Resize(kSize, nullptr, nullptr));
    omvl::FsInfo info;
    ASSERT_EQ(0u, img.vol->GetInfo(&info));
    EXPECT_EQ(kSize / c.block, info.totalClusters);
    files["/after grow"] = Pattern(kSize / 2, 50);  // only fits in the grown volume
    ASSERT_EQ(0u, WriteNew(img.vol.get(), "/after grow", files["/after grow"]));
    ExpectClean(img.vol.get());
    ExpectFiles(img.vol.get());
  }
  ExpectSleuthAgrees(disk, kSize, c.block);
  {
    Image img;
    ASSERT_EQ(0u, MountImage(disk, true, &img, kStart, kSize));
    ASSERT_EQ(0u, img.vol->Unlink("/after grow"));
    files.erase("/after grow");
  }
  const uint64_t again = ShrinkToPartialBlock(disk, c.block);
  Image img;
  ASSERT_EQ(0u, MountImage(disk, true, &img, kStart, again + 3 * c.block + 512));
  ExpectClean(img.vol.get());
  ExpectFiles(img.vol.get());
  img.Close();
  ExpectSleuthAgrees(disk, again, c.block);
}

const RegrowCase kRegrow[] = {{"Block2K", 2048}, {"Block4K", 4096}, {"Block8K", 8192}};
INSTANTIATE_TEST_SUITE_P(Blocks, HfsRegrow, ::testing::ValuesIn(kRegrow),
                         [](const auto& i) { return std::string(i.param.name); });

// A shrink that moves a file past the new end into a thousand one-block
// holes gives it more overflow records than the extents file held before:
// the extents file rebuilt below the new end outgrows the room planned
// for it (the old file's nodes in use and a few) and must grow while its
// records go in, from free space that is nobody's until the switch.
TEST(HfsShrinkOverflow, TheRebuiltExtentsFileGrowsWhileItIsBuilt) {
  if (!omvltest::HaveTool("fsstat")) VX_MISSING() << "sleuthkit is needed";
  constexpr uint32_t kBlock = 512, kComb = 1100, kTail = 900, kGap = 300;
  omvltest::TempDir dir;
  const std::string image = dir.file("vol.img");
  ASSERT_EQ(0u, FormatImage(image, 8u << 20, false, omvl::FsKind::HfsPlus, kBlock));
  std::map<std::string, std::string> files;
  uint64_t target = 0, plannedNodes = 0;
  {
    Image img;
    ASSERT_EQ(0u, MountImage(image, true, &img));
    std::unique_ptr<omvl::FsFile> a, b;
    ASSERT_EQ(0u, img.vol->Create("/comb a", &a));
    ASSERT_EQ(0u, img.vol->Create("/comb b", &b));
    const std::string da = Pattern(size_t(kComb) * kBlock, 11),
                      db = Pattern(size_t(kComb) * kBlock, 12);
    uint32_t done = 0;
    for (uint32_t i = 0; i < kComb; ++i) {
      ASSERT_EQ(0u, a->Write(uint64_t(i) * kBlock, da.data() + size_t(i) * kBlock, kBlock, &done));
      ASSERT_EQ(0u, b->Write(uint64_t(i) * kBlock, db.data() + size_t(i) * kBlock, kBlock, &done));
    }
    ASSERT_EQ(0u, a->Flush());
    ASSERT_EQ(0u, b->Flush());
    a.reset();
    b.reset();
    files["/comb a"] = da;
    // One run of free space for the rebuilt extents file, after the holes
    // so that the tail file's pieces fill the holes first.
    ASSERT_EQ(0u, WriteNew(img.vol.get(), "/gap", std::string(size_t(kGap) * kBlock, 'g')));
    files["/tail"] = Pattern(size_t(kTail) * kBlock, 13);
    ASSERT_EQ(0u, WriteNew(img.vol.get(), "/tail", files["/tail"]));
    ASSERT_EQ(0u, img.vol->Unlink("/comb b"));
    ASSERT_EQ(0u, img.vol->Unlink("/gap"));
    auto* hv = static_cast<hfs::Volume*>(img.vol.get());
    hfs::CatEntry e;
    ASSERT_EQ(0u, hv->LookupPath("/tail", &e));
    const auto* f = reinterpret_cast<const hfs::CatalogFile*>(e.record.data());
    ASSERT_EQ(kTail, f->dataFork.extents[0].blockCount) << "the tail file is not one run";
    target = (uint64_t(f->dataFork.extents[0].startBlock) + 1) * kBlock;
    uint32_t used = 0, highest = 0;
    ASSERT_EQ(0u, hv->extents().NodesInUse(&used, &highest));
    plannedNodes = std::max<uint64_t>(highest + 1, used + hv->extents().depth + 3u);
    ExpectClean(img.vol.get());
  }
  Image img;
  ASSERT_EQ(0u, MountImage(image, true, &img));
  uint64_t minSize = 0;
  ASSERT_EQ(0u, img.vol->GetMinSize(&minSize));
  ASSERT_LE(minSize, target);
  ASSERT_EQ(0u, img.vol->Resize(target, nullptr, nullptr));
  auto* hv = static_cast<hfs::Volume*>(img.vol.get());
  const hfs::VolumeHeader& vh = hv->header();
  EXPECT_EQ(target / kBlock, vh.totalBlocks);
  EXPECT_GT(uint64_t(vh.extentsFile.logicalSize) / hv->extents().nodeSize, plannedNodes)
      << "the rebuilt extents file did not have to grow: the case no longer shows it";
  ExpectClean(img.vol.get());
  for (const auto& [name, data] : files) {
    std::string back;
    ASSERT_EQ(0u, ReadAll(img.vol.get(), name, &back)) << name;
    EXPECT_TRUE(back == data) << name;
  }
  img.Close();
  SleuthView v = Sleuth(image);
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(target / kBlock, v.total);
  EXPECT_EQ(v.total - v.free, v.allocated);
  EXPECT_TRUE(IcatText(image, v.files["tail"]) == files["/tail"]);
}

TEST(HfsResizeRefusals, DamagedVolumeIsNotResized) {
  omvltest::TempDir dir;
  const std::string image = dir.file("vol.img");
  ASSERT_EQ(0u, FormatImage(image, 16u << 20));
  {
    Image img;
    ASSERT_EQ(0u, MountImage(image, true, &img));
    auto* hv = static_cast<hfs::Volume*>(img.vol.get());
    hv->m_vh.fileCount = 77;  // a wrong count on disk
    ASSERT_EQ(0u, hv->SetDirty(false));
  }
  Image img;
  ASSERT_EQ(0u, MountImage(image, true, &img));
  EXPECT_EQ(OMVL::OMVL_E_BAD_STATE, img.vol->Resize(12u << 20, nullptr, nullptr));
  omvl::FsInfo info;
  ASSERT_EQ(0u, img.vol->GetInfo(&info));
  EXPECT_EQ((16u << 20) / 4096, info.totalClusters);
}

}  // namespace

}  // namespace hfsplus_resize_test
