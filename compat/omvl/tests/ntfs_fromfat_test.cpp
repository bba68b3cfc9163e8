// SPDX-License-Identifier: GPL-2.0-or-later
// FAT12/16/32 volumes converted in place to NTFS through ITE_ConvertFS.
// The volumes are made and filled by mkfs.fat and mtools (long names,
// nested folders, a fragmented file, an empty file, attributes); the
// result is judged by ntfs-3g's tools and sleuthkit: ntfsfix -n finds
// nothing, ntfsls lists the same tree, every file reads back as it was.
// Refusals change no byte; a cut after any write (a sample; every write
// with VX_EXHAUSTIVE=1) leaves the FAT volume as it was or the NTFS one
// whole, and the conversion asked again finishes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/core/fskinds.h"
#include "compat/omvl/tests/fat_testutil.h"
#include "compat/omvl/tests/ntfs_testutil.h"
#include "compat/omvl/tests/testutil.h"
#include "testsupport/filedigest.h"
#include "testsupport/files.h"

namespace ntfs_fromfat_test {

using namespace omvl;
using fattest::Image;
using fattest::Pattern;

namespace {

constexpr uint64_t kMiB = 1ull << 20;

struct Case {
  const char* name;
  uint64_t bytes;
  const char* mkfs;
  uint32_t cluster;  // asked for
  uint32_t expect;   // the NTFS cluster size it gets
};

const Case kCases[] = {
    {"Fat16", 48 * kMiB, "-F 16 -s 4", 4096, 2048},
    {"Fat32", 300 * kMiB, "-F 32 -s 8", 4096, 4096},
    // 8 KiB clusters whose data area starts on an odd sector: one sector.
    {"Fat12", 8 * kMiB, "-F 12 -s 16 -R 3 -a", 4096, 512},
};

// The source tree: name to contents; folders end in '/'.
struct Tree {
  std::map<std::string, std::string> files;
  std::set<std::string> folders;
};

// Puts `data` at `path` with mtools, from a host file.
void MPut(const Image& img, const std::string& path, const std::string& data) {
  omvltest::TempDir host;
  const std::string local = host.file("x");
  ASSERT_TRUE(vxtest::WriteFileBytes(local, data));
  std::string out;
  ASSERT_EQ(img.Mtool("mcopy", omvltest::Quote(local) + " " + omvltest::Quote("::" + path), &out),
            0)
      << out;
}

// Fills the volume with mtools: long names in nested folders, an empty
// file, a file fragmented around another, one hidden and read-only.
void Fill(const Image& img, Tree* tree) {
  auto put = [&](const std::string& path, const std::string& data) {
    ASSERT_NO_FATAL_FAILURE(MPut(img, path, data));
    tree->files[path] = data;
  };
  auto folder = [&](const std::string& path) {
    std::string out;
    ASSERT_EQ(img.Mtool("mmd", omvltest::Quote("::" + path), &out), 0) << out;
    tree->folders.insert(path + "/");
  };
  put("/README.TXT", "at the front\n");
  put("/gap.bin", Pattern(9000, 1));
  put("/after gap.bin", Pattern(3000, 2));
  folder("/Documents and Settings");
  folder("/Documents and Settings/a rather long folder name");
  for (int i = 0; i < 12; ++i)
    put("/Documents and Settings/note number " + std::to_string(i) + ".txt",
        Pattern(700 * size_t(i) + 1, uint32_t(10 + i)));
  put("/Documents and Settings/a rather long folder name/deep.bin", Pattern(123457, 3));
  put("/Documents and Settings/a rather long folder name/empty.txt", "");
  std::string out;
  ASSERT_EQ(img.Mtool("mdel", "::/gap.bin", &out), 0) << out;
  tree->files.erase("/gap.bin");
  // Into the gap and on behind the file after it.
  put("/fragmented.bin", Pattern(40000, 4));
  put("/Hidden.sys", Pattern(5, 5));
  ASSERT_EQ(img.Mtool("mattrib", "+h +r ::/Hidden.sys", &out), 0) << out;
}

uint32_t ToNtfs(Image& img, uint32_t cluster) {
  return OMVL::ITE_ConvertFS(&img.block(), omvltest::Mm(), omvltest::Strings(), omvltest::Time(),
                             FSTYPE_NTFS, cluster, 0, nullptr, nullptr, 0, nullptr, nullptr,
                             nullptr, nullptr, 2, nullptr);
}

// The same tree and files as the outside readers see them.
::testing::AssertionResult SameTree(const std::string& image, const Tree& tree) {
  std::set<std::string> want = tree.folders;
  for (const auto& [path, data] : tree.files) want.insert(path);
  std::set<std::string> listed;
  for (const std::string& p : ntfstest::List(image))
    if (p.rfind("/$", 0) != 0) listed.insert(p);
  if (listed != want) {
    std::string text;
    for (const std::string& p : listed) text += p + "\n";
    return ::testing::AssertionFailure() << "ntfsls lists another tree:\n" << text;
  }
  return ntfstest::ReadBackByOthers(image, tree.files);
}

bool SaysNtfs(const std::string& image) {
  std::vector<uint8_t> oem;
  return omvltest::ReadFileRange(image, 3, 8, &oem) &&
         std::string(oem.begin(), oem.end()) == "NTFS    ";
}

}  // namespace

#define FROMFAT_NEED_TOOLS()                                                 \
  do {                                                                       \
    FAT_NEED_TOOLS();                                                        \
    if (!ntfstest::HaveNtfsTools()) VX_MISSING() << "ntfs-3g tools missing"; \
  } while (0)

class FatToNtfs : public ::testing::TestWithParam<Case> {};

TEST_P(FatToNtfs, SameTreeCleanTimesAndAttributesKept) {
  FROMFAT_NEED_TOOLS();
  const Case& c = GetParam();
  Image img;
  ASSERT_TRUE(img.Mkfs(c.bytes, std::string(c.mkfs) + " -n OLDFAT"));
  Tree tree;
  ASSERT_NO_FATAL_FAILURE(Fill(img, &tree));
  ASSERT_TRUE(img.Clean());
  DirEntry hidden, deep;
  {
    auto vol = img.MountOk(false);
    ASSERT_EQ(vol->Stat("/Hidden.sys", &hidden), 0u);
    ASSERT_EQ(vol->Stat("/Documents and Settings/a rather long folder name", &deep), 0u);
  }
  ASSERT_TRUE(img.Attach());
  ASSERT_EQ(ToNtfs(img, c.cluster), 0u);

  EXPECT_TRUE(SaysNtfs(img.path()));
  // ntfsfix -n, and ntfsresize's check that every cluster in use has an owner.
  EXPECT_TRUE(ntfstest::OraclesClean(img.path()));
  EXPECT_TRUE(SameTree(img.path(), tree));
  ntfstest::Mounted m;
  ASSERT_EQ(ntfstest::Mount(img.path(), false, &m), 0u);
  FsInfo info;
  ASSERT_EQ(m.vol->GetInfo(&info), 0u);
  EXPECT_EQ(info.kind, FsKind::Ntfs);
  EXPECT_EQ(info.clusterSize, c.expect);
  EXPECT_EQ(info.label, "OLDFAT");
  DirEntry e;
  ASSERT_EQ(m.vol->Stat("/Hidden.sys", &e), 0u);
  EXPECT_EQ(e.attributes & 0x27u, hidden.attributes & 0x27u);
  EXPECT_EQ(e.modifyTime, hidden.modifyTime);
  EXPECT_EQ(e.createTime, hidden.createTime);
  ASSERT_EQ(m.vol->Stat("/Documents and Settings/a rather long folder name", &e), 0u);
  EXPECT_TRUE(e.isDir);
  EXPECT_EQ(e.modifyTime, deep.modifyTime);
  CheckReport report;
  EXPECT_EQ(m.vol->Check(false, &report, nullptr), 0u);
  EXPECT_EQ(report.errors, 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatToNtfs, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct Refusal {
  const char* name;
  uint32_t rc;
  // Makes the volume (16 MiB, FAT16 of one-sector clusters, so that a
  // cluster covers the last sector) what is refused.
  void (*shape)(Image& img, uint64_t freeBytes);
};

const Refusal kRefusals[] = {
    // No room for the new volume's structures.
    {"TooFull", OMVL::OMVL_E_NO_SPACE,
     [](Image& img, uint64_t freeBytes) { MPut(img, "/full", Pattern(freeBytes - 20 * 512, 1)); }},
    // Room enough, but the boot sector's copy would go into a file: a
    // file that ends at the last cluster, in front of it room freed.
    {"LastSectorInAFile", OMVL::OMVL_E_NO_SPACE,
     [](Image& img, uint64_t freeBytes) {
       // Through the driver: mtools keeps a volume's last clusters back.
       auto vol = img.MountOk(true);
       ASSERT_EQ(fattest::PutFile(*vol, "/front", Pattern(freeBytes / 2, 2)), 0u);
       ASSERT_EQ(fattest::PutFile(*vol, "/tail", Pattern(freeBytes - freeBytes / 2 - 1024, 3)), 0u);
       // Small files into whatever the tail left, up to the last cluster.
       for (int i = 0; i < 4; ++i) (void)fattest::PutFile(*vol, "/last" + std::to_string(i), "x");
       ASSERT_EQ(vol->Unlink("/front"), 0u);
     }},
    // NTFS would give a cluster marked bad out as free.
    {"BadCluster", OMVL::OMVL_E_NOT_SUPPORTED,
     [](Image& img, uint64_t) {
       MPut(img, "/a.txt", "a");
       const uint32_t reserved = fattest::PeekU16(img.path(), 14);
       const uint32_t fatSectors = fattest::PeekU16(img.path(), 22);
       for (uint32_t copy = 0; copy < 2; ++copy)
         ASSERT_TRUE(fattest::PokeU16(img.path(), (reserved + copy * fatSectors) * 512ull + 2 * 100,
                                      0xFFF7));
     }},
};

}  // namespace

class FatToNtfsRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(FatToNtfsRefused, NoByteChanges) {
  FROMFAT_NEED_TOOLS();
  const Refusal& r = GetParam();
  Image img;
  ASSERT_TRUE(img.Mkfs(16 * kMiB, "-F 16 -s 1"));
  FsInfo info;
  {
    auto vol = img.MountOk(false);
    ASSERT_EQ(vol->GetInfo(&info), 0u);
  }
  ASSERT_NO_FATAL_FAILURE(r.shape(img, info.freeClusters * info.clusterSize));
  ASSERT_TRUE(img.Attach());
  const std::string before = vxtest::FileDigest(img.path());
  EXPECT_EQ(ToNtfs(img, 4096), r.rc);
  EXPECT_EQ(vxtest::FileDigest(img.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, FatToNtfsRefused, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

class FatToNtfsCut : public ::testing::TestWithParam<Case> {};

TEST_P(FatToNtfsCut, FatOrNtfsAfterAnyCutThenFinishedByTheSameConversion) {
  FROMFAT_NEED_TOOLS();
  const Case& c = GetParam();
  Image built("built.img");
  ASSERT_TRUE(built.Mkfs(c.bytes, c.mkfs));
  Tree tree;
  ASSERT_NO_FATAL_FAILURE(Fill(built, &tree));
  const fattest::CutDisk disk(built, c.bytes);
  ASSERT_TRUE(disk.ok());
  const std::string listing = built.MList();

  Image img;
  const uint64_t writes = disk.CountWrites(img, [&] { ASSERT_EQ(ToNtfs(img, c.cluster), 0u); });
  ASSERT_GT(writes, 3u);
  for (uint64_t cut : fattest::SampledCuts(writes, 2, 3, 5)) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(writes) + " writes");
    omvltest::FaultPlan plan;
    ASSERT_NO_FATAL_FAILURE(
        disk.Cut(img, cut, &plan, [&] { EXPECT_NE(ToNtfs(img, c.cluster), 0u); }));
    if (SaysNtfs(img.path())) {
      EXPECT_TRUE(ntfstest::OraclesClean(img.path()));
      EXPECT_TRUE(SameTree(img.path(), tree));
    } else {
      // The FAT volume as it was: clean, the same tree, every file.
      EXPECT_TRUE(img.Clean());
      EXPECT_EQ(img.MList(), listing);
      const fattest::MtoolsTree read = img.MReadAll();
      for (const auto& [path, data] : tree.files) EXPECT_TRUE(read.Holds(path, data)) << path;
      ASSERT_EQ(ToNtfs(img, c.cluster), 0u);
    }
    EXPECT_TRUE(ntfstest::OraclesClean(img.path()));
    EXPECT_TRUE(SameTree(img.path(), tree));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatToNtfsCut, ::testing::Values(kCases[0]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace ntfs_fromfat_test
