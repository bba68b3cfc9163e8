// SPDX-License-Identifier: GPL-2.0-or-later
// Shrinking and growing FAT volumes: clusters move out of the cut-off
// tail, fsck.fat stays clean, mtools reads every file back unchanged.
#include <gtest/gtest.h>

#include <map>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/tests/fat_testutil.h"

namespace fat_resize_test {

using namespace omvl;
using fattest::Image;
using fattest::Pattern;

namespace {

struct Case {
  const char* name;
  uint64_t mib;
  const char* mkfs;
};

uint32_t Append(FsVolume& vol, const std::string& path, const std::string& data) {
  std::unique_ptr<FsFile> f;
  uint32_t rc = vol.Open(path, true, &f);
  if (rc) return rc;
  uint32_t done = 0;
  rc = f->Write(f->Size(), data.data(), uint32_t(data.size()), &done);
  return rc ? rc : f->Flush();
}

// A volume whose data sits in its last part: a filler takes the front,
// the files go after it, the filler goes. One file starts low and
// continues high; a folder with files lies near the end; on FAT32 the
// root folder grows into the end too.
void Scatter(FsVolume& vol, std::map<std::string, std::string>* files, bool fat32) {
  FsInfo info;
  ASSERT_EQ(vol.GetInfo(&info), 0u);
  auto put = [&](const std::string& path, const std::string& data) {
    ASSERT_EQ(fattest::PutFile(vol, path, data), 0u) << path;
    (*files)[path] = data;
  };
  put("/frag.bin", Pattern(3000, 1));
  uint64_t freeBytes = info.freeClusters * info.clusterSize;
  ASSERT_EQ(fattest::PutFile(vol, "/filler", Pattern(size_t(freeBytes * 85 / 100), 2)), 0u);
  std::string more = Pattern(40000, 3);
  ASSERT_EQ(Append(vol, "/frag.bin", more), 0u);
  (*files)["/frag.bin"] += more;
  ASSERT_EQ(vol.MkDir("/tail dir"), 0u);
  ASSERT_EQ(vol.MkDir("/tail dir/sub"), 0u);
  for (int i = 0; i < 40; ++i)
    put("/tail dir/file number " + std::to_string(i) + ".txt", Pattern(300 * i, 10 + i));
  put("/tail dir/sub/deeper.bin", Pattern(9000, 4));
  put("/near end.bin", Pattern(256 << 10, 5));
  if (fat32) {
    for (int i = 0; i < 60; ++i) put("/root entry with a long name " + std::to_string(i), "r");
  }
  ASSERT_EQ(vol.Unlink("/filler"), 0u);
  ASSERT_EQ(vol.Flush(), 0u);
}

}  // namespace

class FatShrink : public ::testing::TestWithParam<Case> {};

TEST_P(FatShrink, MovesTailAndCuts) {
  FAT_NEED_TOOLS();
  const Case& c = GetParam();
  Image img;
  ASSERT_TRUE(img.Mkfs(c.mib << 20, c.mkfs));
  std::map<std::string, std::string> files;
  uint64_t min = 0;
  FsInfo before;
  {
    auto vol = img.MountOk(true);
    Scatter(*vol, &files, std::string(c.mkfs).find("32") != std::string::npos);
    ASSERT_EQ(vol->GetInfo(&before), 0u);
    ASSERT_EQ(vol->GetMinSize(&min), 0u);
    EXPECT_LT(min, c.mib << 20);
    // Below the minimum: refused, nothing changes.
    EXPECT_EQ(vol->Resize(min - 512 * 8, nullptr, nullptr), OMVL::OMVL_E_NO_SPACE);
    omvltest::TestMessage msg;
    Progress progress;
    progress.msg = &msg;
    ASSERT_EQ(vol->Resize(min, &progress, nullptr), 0u);
    EXPECT_GT(msg.max, 0u) << "clusters had to move";
    EXPECT_EQ(msg.pos, msg.max);
    FsInfo after;
    ASSERT_EQ(vol->GetInfo(&after), 0u);
    EXPECT_EQ(after.kind, before.kind);
    EXPECT_LT(after.totalClusters, before.totalClusters);
    EXPECT_EQ(after.totalClusters - after.freeClusters, before.totalClusters - before.freeClusters);
    uint64_t again = 0;
    ASSERT_EQ(vol->GetMinSize(&again), 0u);
    EXPECT_EQ(again, min) << "the minimum is what the shrink reached";
  }
  // The partition shrinks with the file system.
  ASSERT_EQ(truncate(img.path().c_str(), off_t(min)), 0);
  ASSERT_TRUE(img.Attach());
  EXPECT_TRUE(img.Clean());
  const fattest::MtoolsTree read = img.MReadAll();
  for (const auto& [path, data] : files)
    EXPECT_TRUE(read.Holds(path, data)) << path << "\n" << read.log;
  auto vol = img.MountOk(false);
  CheckReport r;
  ASSERT_EQ(vol->Check(false, &r, nullptr), 0u);
  EXPECT_EQ(r.errors, 0u) << (r.lines.empty() ? "" : r.lines.front());
}

INSTANTIATE_TEST_SUITE_P(FatKinds, FatShrink,
                         ::testing::Values(Case{"fat12", 6, "-F 12"},
                                           Case{"fat16", 32, "-F 16 -s 1"},
                                           Case{"fat32", 48, "-F 32 -s 1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A size between the minimum and the current size is reached exactly.
TEST(FatResize, ShrinksPartWay) {
  FAT_NEED_TOOLS();
  Image img;
  ASSERT_TRUE(img.Mkfs(48 << 20, "-F 32 -s 1"));
  std::map<std::string, std::string> files;
  auto vol = img.MountOk(true);
  Scatter(*vol, &files, true);
  uint64_t min = 0;
  ASSERT_EQ(vol->GetMinSize(&min), 0u);
  uint64_t target = (min + (48ull << 20)) / 2 + 123;  // not a whole sector
  ASSERT_EQ(vol->Resize(target, nullptr, nullptr), 0u);
  vol.reset();
  EXPECT_EQ(fattest::PeekU32(img.path(), 32), target / 512);
  EXPECT_EQ(fattest::PeekU32(img.path(), 6 * 512 + 32), target / 512) << "backup boot sector";
  ASSERT_EQ(truncate(img.path().c_str(), off_t(target / 512 * 512)), 0);
  EXPECT_TRUE(img.Clean());
  const fattest::MtoolsTree read = img.MReadAll();
  for (const auto& [path, data] : files)
    EXPECT_TRUE(read.Holds(path, data)) << path << "\n" << read.log;
}

// FAT16 keeps at least 4085 clusters, or it would read as FAT12.
TEST(FatResize, Fat16KeepsItsType) {
  FAT_NEED_TOOLS();
  Image img;
  ASSERT_TRUE(img.Mkfs(64 << 20, "-F 16"));
  auto vol = img.MountOk(true);
  ASSERT_EQ(fattest::PutFile(*vol, "/x", "x"), 0u);
  uint64_t min = 0;
  ASSERT_EQ(vol->GetMinSize(&min), 0u);
  ASSERT_EQ(vol->Resize(min, nullptr, nullptr), 0u);
  FsInfo info;
  ASSERT_EQ(vol->GetInfo(&info), 0u);
  EXPECT_EQ(info.totalClusters, 4085u);
  EXPECT_EQ(info.kind, FsKind::Fat16);
  vol.reset();
  ASSERT_EQ(truncate(img.path().c_str(), off_t(min)), 0);
  ASSERT_TRUE(img.Attach());
  EXPECT_EQ(fat::kFatDriver.Probe(img.dev()), FsKind::Fat16);
  EXPECT_TRUE(img.Clean());
}

// A grow fills what the FAT can address. One cluster more is refused
// without a change: the larger FAT it needs would take more room than the
// cluster gives (fat_growfat_test.cpp grows past the FAT).
TEST(FatResize, GrowsWithinTheFat) {
  FAT_NEED_TOOLS();
  for (const char* args : {"-F 16", "-F 32 -s 1"}) {
    SCOPED_TRACE(args);
    Image img;
    ASSERT_TRUE(img.Mkfs(40 << 20, args));
    ASSERT_EQ(truncate(img.path().c_str(), off_t(41 << 20)), 0);
    ASSERT_TRUE(img.Attach());
    auto vol = img.MountOk(true);
    ASSERT_EQ(fattest::PutFile(*vol, "/keep", Pattern(12345, 9)), 0u);
    FsInfo before, after;
    ASSERT_EQ(vol->GetInfo(&before), 0u);
    std::vector<uint8_t> boot;
    ASSERT_TRUE(omvltest::ReadFileRange(img.path(), 0, 512, &boot));
    uint32_t fatSectors = boot[22] | (boot[23] << 8);
    if (!fatSectors) fatSectors = fattest::PeekU32(img.path(), 36);
    uint64_t entries = uint64_t(fatSectors) * 512 * 8 / (before.kind == FsKind::Fat32 ? 32 : 16);
    uint64_t room = entries - 2 - before.totalClusters;
    ASSERT_GT(room, 0u) << "mkfs.fat rounds the FAT up; the test needs spare entries";
    uint64_t size = before.firstClusterOffset + (before.totalClusters + room) * before.clusterSize;
    EXPECT_EQ(vol->Resize(size + before.clusterSize, nullptr, nullptr), OMVL::OMVL_E_NOT_SUPPORTED);
    ASSERT_EQ(vol->GetInfo(&after), 0u);
    EXPECT_EQ(after.totalClusters, before.totalClusters);
    ASSERT_EQ(vol->Resize(size, nullptr, nullptr), 0u);
    ASSERT_EQ(vol->GetInfo(&after), 0u);
    EXPECT_EQ(after.totalClusters, before.totalClusters + room);
    EXPECT_EQ(after.freeClusters, before.freeClusters + room);
    EXPECT_EQ(vol->Resize(42 << 20, nullptr, nullptr), OMVL::OMVL_E_NO_SPACE) << "past the device";
    vol.reset();
    EXPECT_TRUE(img.Clean());
    EXPECT_TRUE(img.MRead("/keep") == Pattern(12345, 9));
  }
}

TEST(FatResize, RefusesUnsafeShrinks) {
  FAT_NEED_TOOLS();
  Image img;
  ASSERT_TRUE(img.Mkfs(32 << 20, "-F 16 -s 1"));
  std::map<std::string, std::string> files;
  uint64_t min = 0;
  {
    auto vol = img.MountOk(true);
    Scatter(*vol, &files, false);
    ASSERT_EQ(vol->GetMinSize(&min), 0u);
    std::unique_ptr<FsFile> f;
    ASSERT_EQ(vol->Open("/near end.bin", false, &f), 0u);
    EXPECT_EQ(vol->Resize(min, nullptr, nullptr), OMVL::OMVL_E_BAD_STATE) << "a file is open";
  }
  // A user break during the moves leaves the volume as it was.
  {
    auto vol = img.MountOk(true);
    omvltest::TestMessage msg;
    msg.breakAfter = 0;
    Progress progress;
    progress.msg = &msg;
    EXPECT_EQ(vol->Resize(min, &progress, nullptr), OMVL::OMVL_E_BROKEN_BY_USER);
  }
  EXPECT_TRUE(img.Clean());
  // A volume with a lost cluster is not shrunk. (Cluster 1000 lies in
  // the filler's old place, free now.)
  std::vector<uint8_t> boot;
  ASSERT_TRUE(omvltest::ReadFileRange(img.path(), 0, 512, &boot));
  uint32_t reserved = boot[14] | (boot[15] << 8);
  uint32_t fatSectors = boot[22] | (boot[23] << 8);
  for (uint32_t k = 0; k < 2; ++k)
    fattest::PokeU16(img.path(), (reserved + k * fatSectors) * 512ull + 2 * 1000, 0xFFFF);
  {
    auto vol = img.MountOk(true);
    EXPECT_EQ(vol->Resize(min, nullptr, nullptr), OMVL::OMVL_E_BAD_STATE);
    FsInfo info;
    ASSERT_EQ(vol->GetInfo(&info), 0u);
    EXPECT_EQ(uint64_t(info.firstClusterOffset) + info.totalClusters * info.clusterSize,
              32ull << 20);
  }
  const fattest::MtoolsTree read = img.MReadAll();
  for (const auto& [path, data] : files)
    EXPECT_TRUE(read.Holds(path, data)) << path << "\n" << read.log;
}

// A FAT32 root folder that starts in the cut-off tail moves, and the boot
// sector and its backup name its new first cluster.
TEST(FatResize, Fat32RootFolderMoves) {
  FAT_NEED_TOOLS();
  Image img;
  ASSERT_TRUE(img.Mkfs(48 << 20, "-F 32 -s 1"));
  {
    auto vol = img.MountOk(true);
    ASSERT_EQ(vol->MkDir("/sub"), 0u);
    ASSERT_EQ(fattest::PutFile(*vol, "/sub/inner.txt", "inner"), 0u);
    ASSERT_EQ(fattest::PutFile(*vol, "/top.txt", "top"), 0u);
  }
  // Move the root's one cluster (2) near the end by hand.
  std::vector<uint8_t> boot;
  ASSERT_TRUE(omvltest::ReadFileRange(img.path(), 0, 512, &boot));
  uint32_t reserved = boot[14] | (boot[15] << 8);
  uint32_t fatSectors = fattest::PeekU32(img.path(), 36);
  uint64_t data = (reserved + 2ull * fatSectors) * 512;
  uint32_t total = fattest::PeekU32(img.path(), 32);
  uint32_t high = uint32_t((total - reserved - 2ull * fatSectors) - 20);
  std::vector<uint8_t> root;
  ASSERT_TRUE(omvltest::ReadFileRange(img.path(), data, 512, &root));
  ASSERT_TRUE(omvltest::WriteFileRange(img.path(), data + (high - 2) * 512ull, root.data(), 512));
  for (uint32_t k = 0; k < 2; ++k) {
    uint64_t fat = (reserved + k * uint64_t(fatSectors)) * 512;
    fattest::PokeU32(img.path(), fat + 4ull * high, 0x0FFFFFFF);
    fattest::PokeU32(img.path(), fat + 4ull * 2, 0);
  }
  fattest::PokeU32(img.path(), 44, high);
  fattest::PokeU32(img.path(), 6 * 512 + 44, high);
  // FSInfo's hint may point anywhere; only the count matters to fsck.
  ASSERT_TRUE(img.Clean()) << "the hand-made layout must itself be sound";
  uint64_t min = 0;
  {
    auto vol = img.MountOk(true);
    ASSERT_EQ(vol->GetMinSize(&min), 0u);
    ASSERT_EQ(vol->Resize(min, nullptr, nullptr), 0u);
  }
  uint32_t now = fattest::PeekU32(img.path(), 44);
  EXPECT_LT(now, high);
  EXPECT_EQ(fattest::PeekU32(img.path(), 6 * 512 + 44), now);
  ASSERT_EQ(truncate(img.path().c_str(), off_t(min)), 0);
  EXPECT_TRUE(img.Clean());
  EXPECT_EQ(img.MRead("/top.txt"), "top");
  EXPECT_EQ(img.MRead("/sub/inner.txt"), "inner");
}

}  // namespace fat_resize_test
