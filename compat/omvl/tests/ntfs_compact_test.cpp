// SPDX-License-Identifier: GPL-2.0-or-later
// Compacting the NTFS master file table: a table that grew for many files
// since deleted gives its unused tail back. Judged by sleuthkit's view of
// $MFT's size, ntfs-3g's count of free clusters, ntfsfix -n, ntfsresize's
// check and every file read back by sleuthkit and ntfscat; and cut after
// every one of its writes, then repeated as a user would.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "compat/omvl/omvl.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/tests/ntfs_testutil.h"
#include "compat/omvl/tests/testutil.h"
#include "testsupport/needs.h"
#include "testsupport/textpattern.h"

namespace ntfs_compact_test {

namespace {

using namespace ntfstest;
using omvltest::Quote;
using omvltest::Run;
using omvltest::TempDir;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint32_t kCluster = 4096;

// The size of $MFT's data as sleuthkit reads it from record 0.
uint64_t TableBytes(const std::string& image) {
  std::string out;
  if (Run("istat -f ntfs " + Quote(image) + " 0", &out) != 0) return 0;
  vxtest::PatternGroups m;
  if (!vxtest::TextPattern("Type: \\$DATA[^\\n]*\\bsize: (\\d+)").Finds(out, &m)) return 0;
  return std::stoull(m[1]);
}

// The clusters $MFT's data occupies, as sleuthkit lists them.
uint64_t TableClusters(const std::string& image) {
  std::string out;
  if (Run("istat -f ntfs " + Quote(image) + " 0", &out) != 0) return 0;
  const size_t at = out.find("Type: $DATA");
  if (at == std::string::npos) return 0;
  std::istringstream lines(out.substr(out.find('\n', at) + 1));
  uint64_t n = 0;
  const vxtest::TextPattern numbers("[0-9 ]+");
  for (std::string line; std::getline(lines, line) && numbers.Matches(line);) {
    std::istringstream words(line);
    for (uint64_t c = 0; words >> c;) ++n;
  }
  return n;
}

// ntfs-3g's count of free clusters.
uint64_t FreeClusters(const std::string& image) {
  std::string out;
  if (Run("ntfsinfo -m " + Quote(image), &out) != 0) return 0;
  vxtest::PatternGroups m;
  if (!vxtest::TextPattern("Free Clusters:\\s*(\\d+)").Finds(out, &m)) return 0;
  return std::stoull(m[1]);
}

class NtfsCompact : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveNtfsTools()) VX_MISSING() << "ntfs-3g tools or sleuthkit missing";
    image = dir.file("vol.img");
    ASSERT_TRUE(MakeVolume(image, 64 * kMiB, kCluster));
    // Files kept, then a crowd that makes the table grow and goes again
    // but for its first few.
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    ASSERT_EQ(0u, m.vol->MkDir("/keep"));
    for (int i = 0; i < 8; ++i) Keep(m, "/keep/file" + std::to_string(i), 3000 + 5000 * i, i);
    ASSERT_EQ(0u, m.vol->MkDir("/crowd"));
    for (int i = 0; i < 400; ++i)
      ASSERT_EQ(0u, WriteFile(m.vol.get(), "/crowd/c" + std::to_string(i), "x"));
    for (int i = 12; i < 400; ++i) ASSERT_EQ(0u, m.vol->Unlink("/crowd/c" + std::to_string(i)));
    for (int i = 0; i < 12; ++i) files["/crowd/c" + std::to_string(i)] = "x";
    m.reset();
    ASSERT_TRUE(OraclesClean(image));
  }

  void Keep(Mounted& m, const std::string& path, size_t bytes, uint32_t seed) {
    files[path] = Pattern(bytes, seed);
    ASSERT_EQ(0u, WriteFile(m.vol.get(), path, files[path]));
  }

  TempDir dir;
  std::string image;
  std::map<std::string, std::string> files;
};

TEST_F(NtfsCompact, TheUnusedTailOfTheTableIsGivenBack) {
  const uint64_t before = TableBytes(image), freeBefore = FreeClusters(image);
  const uint64_t clustersBefore = TableClusters(image);
  ASSERT_GT(before, 400u * 1024) << "the table did not grow";
  {
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    ASSERT_EQ(0u, m.vol->CompactFileTable(omvl::kCompactTruncate, nullptr));
  }
  const uint64_t after = TableBytes(image);
  EXPECT_LT(after, 128u * 1024);
  EXPECT_EQ(after % 1024, 0u);
  const uint64_t clustersAfter = TableClusters(image);
  EXPECT_EQ(clustersAfter * kCluster, after);
  EXPECT_EQ(FreeClusters(image), freeBefore + clustersBefore - clustersAfter);
  ASSERT_TRUE(OraclesClean(image));
  ASSERT_TRUE(ReadBackByOthers(image, files));

  // Nothing left to do: no write at all. Moving records is refused before
  // anything is written.
  {
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    const uint64_t writes = m.block->writeCalls;
    EXPECT_EQ(0u, m.vol->CompactFileTable(omvl::kCompactTruncate, nullptr));
    EXPECT_EQ(OMVL::OMVL_E_NOT_SUPPORTED,
              m.vol->CompactFileTable(omvl::kCompactMoveRecords | omvl::kCompactTruncate, nullptr));
    EXPECT_EQ(writes, m.block->writeCalls);
    // The table grows again as files come.
    for (int i = 0; i < 150; ++i) Keep(m, "/more" + std::to_string(i), 1500, 100 + i);
  }
  EXPECT_GT(TableBytes(image), after);
  EXPECT_TRUE(OraclesClean(image));
  EXPECT_TRUE(ReadBackByOthers(image, files, [](const std::string& p) {
    return p.rfind("/more", 0) != 0 || p == "/more7";
  }));
}

TEST_F(NtfsCompact, TheControlCompactsAMountedVolumeAndARefusalChangesNothing) {
  const uint64_t before = TableBytes(image);
  {
    omvltest::FileBlock block(image, 0, 0, 512, true);
    OMVL::COMVL volume(omvltest::Mm());
    uint32_t bits = 0;
    ASSERT_EQ(volume.Init(omvltest::Strings(), &block, 0xFFFFFFFF, omvltest::Time(), &bits, 0x10,
                          nullptr),
              0u);
    OMVL::OMVL_COMPACT_FILE_TABLE request{nullptr, OMVL::COMPACT_TRUNCATE, 0};
    EXPECT_EQ(volume.FsIoControl(OMVL::FSCTL_COMPACT_FILE_TABLE, &request, sizeof request, nullptr,
                                 0, nullptr),
              OMVL::OMVL_E_ACCESS_DENIED);
    volume.Dtor();
  }
  EXPECT_EQ(TableBytes(image), before);
  omvltest::FileBlock block(image);
  OMVL::COMVL volume(omvltest::Mm());
  uint32_t bits = 0;
  ASSERT_EQ(
      volume.Init(omvltest::Strings(), &block, 0xFFFFFFFF, omvltest::Time(), &bits, 0x10, nullptr),
      0u);
  omvltest::TestMessage msg;
  OMVL::OMVL_COMPACT_FILE_TABLE request{&msg, OMVL::COMPACT_TRUNCATE, 0};
  EXPECT_EQ(volume.FsIoControl(OMVL::FSCTL_COMPACT_FILE_TABLE, &request, 4, nullptr, 0, nullptr),
            OMVL::OMVL_E_BAD_PARAMETER);
  ASSERT_EQ(volume.FsIoControl(OMVL::FSCTL_COMPACT_FILE_TABLE, &request, sizeof request, nullptr, 0,
                               nullptr),
            0u);
  volume.Dtor();
  EXPECT_LT(TableBytes(image), before);
  EXPECT_TRUE(OraclesClean(image));
  EXPECT_TRUE(ReadBackByOthers(image, files));
}

// The power goes after each write of a compaction in turn. The volume
// left behind mounts; repeating the compaction as the user would finishes
// it, and the checkers and every file's contents say nothing was lost.
TEST_F(NtfsCompact, ACutAfterAnyWriteIsFinishedByRepeatingIt) {
  const std::string original = dir.file("original.img");
  std::filesystem::copy_file(image, original);
  uint64_t writes = 0, compacted = 0;
  {
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    const uint64_t before = m.block->writeCalls;
    ASSERT_EQ(0u, m.vol->CompactFileTable(omvl::kCompactTruncate, nullptr));
    writes = m.block->writeCalls - before;
  }
  compacted = TableBytes(image);
  ASSERT_GT(writes, 1u);
  for (uint64_t n = 0; n < writes; ++n) {
    SCOPED_TRACE("power lost after write " + std::to_string(n) + " of " + std::to_string(writes));
    std::filesystem::copy_file(original, image, std::filesystem::copy_options::overwrite_existing);
    {
      omvltest::FaultPlan plan;
      Mounted m;
      ASSERT_EQ(0u, Mount(image, true, &m));
      plan.writesAllowed = static_cast<int64_t>(n);
      m.block->setFaults(&plan);
      m.vol->CompactFileTable(omvl::kCompactTruncate, nullptr);
      EXPECT_TRUE(plan.tripped);
    }
    {
      Mounted m;
      ASSERT_EQ(0u, Mount(image, true, &m));
      ASSERT_EQ(0u, m.vol->CompactFileTable(omvl::kCompactTruncate, nullptr));
    }
    EXPECT_EQ(TableBytes(image), compacted);
    ASSERT_TRUE(OraclesClean(image));
    ASSERT_TRUE(ReadBackByOthers(image, files,
                                 [](const std::string& p) { return p.rfind("/keep", 0) == 0; }));
  }
}

}  // namespace

}  // namespace ntfs_compact_test
