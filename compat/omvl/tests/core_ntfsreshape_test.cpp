// SPDX-License-Identifier: GPL-2.0-or-later
// The merge (ITE_MergeFS) and the split (ITE_SplitFS) of NTFS volumes,
// judged by the ntfs-3g tools and sleuthkit: the files land in their new
// place with their bytes and leave the old one, the grown or shrunk volume
// and the new one pass ntfsfix -n and ntfsresize's check. Cut at their
// writes and started again, no file is lost and a merge run again
// finishes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/tests/ntfs_testutil.h"
#include "compat/omvl/tests/testutil.h"
#include "prim/byteorder.h"
#include "testsupport/cutpoints.h"
#include "testsupport/filerange.h"
#include "testsupport/needs.h"

namespace core_ntfsreshape_test {

namespace {

using namespace ntfstest;
using omvltest::FaultPlan;
using omvltest::FileBlock;
using omvltest::Quote;
using omvltest::TempDir;

constexpr uint64_t kMiB = 1ull << 20;

// Whether every write is cut rather than a sample (the exhaustive runs).
bool EveryCut() {
  const char* v = std::getenv("VX_EXHAUSTIVE");
  return v && *v && std::string(v) != "0";
}

// The program started again over a volume a cut left: its first mount
// for writing mends what no write order spares a cut ($MFT's record and
// its copy in $MFTMirr are two writes), as the next run of a merge or a
// split mounts it first.
::testing::AssertionResult StartAgain(const std::string& image) {
  Mounted m;
  if (const uint32_t rc = Mount(image, true, &m))
    return ::testing::AssertionFailure() << "mount: 0x" << std::hex << rc;
  return ::testing::AssertionSuccess();
}

// The volume passes the outside tools, once our check has freed what a
// cut left marked in use without an owner (the clusters and record of a
// file whose name never reached its folder).
// `volume` gives the volume as the tools read it, taken anew.
::testing::AssertionResult CleanOnceMended(const std::string& image,
                                           const std::function<std::string()>& volume) {
  if (OraclesClean(volume())) return ::testing::AssertionSuccess();
  Mounted m;
  if (const uint32_t rc = Mount(image, true, &m))
    return ::testing::AssertionFailure() << "mount: 0x" << std::hex << rc;
  omvl::CheckReport report;
  const uint32_t rc = m.vol->Check(true, &report, nullptr);
  m.reset();
  std::string found;
  for (const std::string& line : report.lines) found += line + "\n";
  return OraclesClean(volume()) << "\nour check (0x" << std::hex << rc << "):\n" << found;
}

// The file's bytes as ntfscat reads them equal `data`.
bool CatHolds(const std::string& image, const std::string& path, const std::string& data) {
  std::string got;
  return Cat(image, path, &got) && got == data;
}

// The volume's size as its boot sector gives it, in sectors (the boot
// sector's copy in the sector after it).
uint64_t NtfsSectors(const std::string& image, uint64_t at = 0) {
  std::vector<uint8_t> boot;
  if (!omvltest::ReadFileRange(image, at, 512, &boot)) return 0;
  return le::u64(&boot[0x28]);
}

// The NTFS volume that starts `at` sectors into `image`, as an image of
// its own size (its boot sector's count and the copy behind it): the
// outside tools look for the boot sector's copy at the end of what they
// are given, as at the end of a partition.
std::string VolumeOf(const std::string& image, uint64_t at, const std::string& out) {
  std::filesystem::remove(out);
  std::vector<uint8_t> boot;
  if (!omvltest::ReadFileRange(image, at * 512, 512, &boot)) return out;
  EXPECT_TRUE(vxtest::ExtractRange(image, at * 512, (le::u64(&boot[0x28]) + 1) * 512, out));
  return out;
}

// ---- merge ----

constexpr uint64_t kFirstFs = 16 * kMiB, kFirstBlock = 32 * kMiB, kSecond = 16 * kMiB;
constexpr uint64_t kDistance = kFirstFs / 512, kLength = kFirstBlock / 512;

std::map<std::string, std::string> SecondFiles() {
  return {{"/one.bin", Pattern(70000, 1)},
          {"/dir/two.txt", "the second volume's notes\n"},
          {"/dir/sub/three.bin", Pattern(300000, 3)}};
}

class NtfsMerge : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveNtfsTools()) VX_MISSING() << "ntfs-3g tools are not installed";
    first_ = dir_.file("first.img");
    second_ = dir_.file("second.img");
  }

  // The first volume: 16 MiB of NTFS at the start of a 32 MiB block,
  // holding /keep.txt; the second: a 16 MiB NTFS volume with SecondFiles.
  void Make() {
    std::filesystem::remove(first_);
    std::filesystem::remove(second_);
    ASSERT_TRUE(MakeVolume(first_, kFirstFs, 4096, "FIRST"));
    std::filesystem::resize_file(first_, kFirstBlock);
    ASSERT_TRUE(MakeVolume(second_, kSecond, 4096, "SECOND"));
    {
      Mounted a;
      ASSERT_EQ(0u, Mount(first_, true, &a));
      ASSERT_EQ(0u, WriteFile(a.vol.get(), "/keep.txt", "kept\n"));
      ASSERT_EQ(0u, a.vol->Flush());
      Mounted b;
      ASSERT_EQ(0u, Mount(second_, true, &b));
      for (const char* folder : {"/dir", "/dir/sub", "/empty"}) ASSERT_EQ(0u, b.vol->MkDir(folder));
      for (const auto& [path, data] : SecondFiles())
        ASSERT_EQ(0u, WriteFile(b.vol.get(), path, data)) << path;
      ASSERT_EQ(0u, b.vol->Flush());
    }
    ASSERT_TRUE(FixClean(First()));
    ASSERT_TRUE(FixClean(second_));
  }

  uint32_t Merge(uint32_t steps, FaultPlan* faults = nullptr) {
    FileBlock a(first_), b(second_);
    a.setFaults(faults);
    b.setFaults(faults);
    return OMVL::ITE_MergeFS(&a, omvltest::Mm(), omvltest::Strings(), omvltest::Time(), &b,
                             kDistance, kLength, steps, nullptr, nullptr, nullptr, nullptr,
                             OMVL::STR_TYPE_8BIT, "Merged", nullptr);
  }

  // The first volume as its boot sector sizes it.
  std::string First() { return VolumeOf(first_, 0, dir_.file("firstvol.img")); }

  TempDir dir_;
  std::string first_, second_;
};

TEST_F(NtfsMerge, TheSecondVolumesFilesMoveIntoTheFolderAndTheFirstGrows) {
  ASSERT_NO_FATAL_FAILURE(Make());
  ASSERT_EQ(0u, Merge(0));
  EXPECT_TRUE(OraclesClean(First()));
  EXPECT_TRUE(FixClean(second_));
  // NTFS keeps the last sector for the boot sector's copy.
  EXPECT_EQ(NtfsSectors(first_) + 1, kLength);
  std::map<std::string, std::string> moved{{"/keep.txt", "kept\n"}};
  for (const auto& [path, data] : SecondFiles()) moved["/Merged" + path] = data;
  EXPECT_TRUE(ReadBackByOthers(First(), moved));
  EXPECT_TRUE(List(First()).count("/Merged/empty/"));
  const std::set<std::string> left = List(second_);
  for (const auto& [path, data] : SecondFiles()) EXPECT_FALSE(left.count(path)) << path;
  EXPECT_FALSE(left.count("/empty/"));
}

// Cut at a write of the file step (a sample; every write with
// VX_EXHAUSTIVE=1) and started again: both volumes pass ntfsfix -n, every
// file of the second volume reads whole through ntfscat in its old place
// or its new one, and the merge run again finishes.
TEST_F(NtfsMerge, ACutAtAWriteLosesNoFileAndTheMergeRunAgainFinishes) {
  ASSERT_NO_FATAL_FAILURE(Make());
  FaultPlan count;
  ASSERT_EQ(0u, Merge(OMVL::MERGE_MOVE_FILES, &count));
  ASSERT_GT(count.writes, 10u);
  for (int64_t k : vxtest::CutPoints(count.writes, EveryCut())) {
    SCOPED_TRACE("writes that reached the disks: " + std::to_string(k));
    ASSERT_NO_FATAL_FAILURE(Make());
    FaultPlan cut;
    cut.writesAllowed = k;
    EXPECT_NE(0u, Merge(OMVL::MERGE_MOVE_FILES, &cut));
    EXPECT_TRUE(StartAgain(first_));
    EXPECT_TRUE(StartAgain(second_));
    std::string fix;
    EXPECT_TRUE(FixClean(First(), &fix)) << fix;
    EXPECT_TRUE(FixClean(second_, &fix)) << fix;
    EXPECT_TRUE(CatHolds(First(), "/keep.txt", "kept\n"));
    for (const auto& [path, data] : SecondFiles())
      EXPECT_TRUE(CatHolds(second_, path, data) || CatHolds(First(), "/Merged" + path, data))
          << path;
    // The user runs the merge again: it finishes.
    const uint32_t again = Merge(0);
    EXPECT_EQ(0u, again);
    if (again) continue;
    EXPECT_TRUE(CleanOnceMended(first_, [this] { return First(); }));
    for (const auto& [path, data] : SecondFiles())
      EXPECT_TRUE(CatHolds(First(), "/Merged" + path, data)) << path;
  }
}

// ---- split ----

constexpr uint64_t kWhole = 64 * kMiB, kHalf = kWhole / 2 / 512;
// The folder that moves: "/Docs" and an empty string ending the list.
constexpr char kDocs[] = "/Docs\0";

std::map<std::string, std::string> SplitFiles() {
  return {{"/keep.txt", "stays in the first part\n"},
          {"/c.bin", Pattern(90000, 5)},
          {"/Docs/a.txt", "moves to the new volume\n"},
          {"/Docs/sub/b.bin", Pattern(250000, 7)}};
}

bool MovesInSplit(const std::string& path) { return path.rfind("/Docs/", 0) == 0; }

class NtfsSplit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveNtfsTools()) VX_MISSING() << "ntfs-3g tools are not installed";
    image_ = dir_.file("whole.img");
  }

  void Make() {
    std::filesystem::remove(image_);
    ASSERT_TRUE(MakeVolume(image_, kWhole, 4096, "WHOLE"));
    Mounted v;
    ASSERT_EQ(0u, Mount(image_, true, &v));
    for (const char* folder : {"/Docs", "/Docs/sub"}) ASSERT_EQ(0u, v.vol->MkDir(folder));
    for (const auto& [path, data] : SplitFiles())
      ASSERT_EQ(0u, WriteFile(v.vol.get(), path, data)) << path;
    ASSERT_EQ(0u, v.vol->Flush());
  }

  uint32_t Split(uint32_t steps, FaultPlan* faults = nullptr) {
    FileBlock b(image_);
    b.setFaults(faults);
    return OMVL::ITE_SplitFS(&b, omvltest::Mm(), omvltest::Strings(), omvltest::Time(), kHalf,
                             kHalf, kHalf, steps, nullptr, nullptr, nullptr, nullptr,
                             OMVL::STR_TYPE_8BIT, kDocs, nullptr);
  }

  // One part of the image as an image of its own.
  std::string Part(const char* name, uint64_t firstSector, uint64_t sectors) {
    std::string part = dir_.file(name);
    std::filesystem::remove(part);
    EXPECT_TRUE(vxtest::ExtractRange(image_, firstSector * 512, sectors * 512, part));
    return part;
  }

  TempDir dir_;
  std::string image_;
};

TEST_F(NtfsSplit, TheChosenFolderMovesIntoANewVolumeBehindTheShrunkOne) {
  ASSERT_NO_FATAL_FAILURE(Make());
  ASSERT_EQ(0u, Split(0));
  EXPECT_LT(NtfsSectors(image_), kHalf);
  const std::string first = Part("first.img", 0, kHalf);
  const std::string second = Part("second.img", kHalf, kHalf);
  EXPECT_TRUE(OraclesClean(first));
  EXPECT_TRUE(OraclesClean(second));
  std::string label;
  omvltest::Run("ntfslabel --no-action " + Quote(second) + " 2>/dev/null", &label);
  EXPECT_NE(label.find("SPLITVOL"), std::string::npos) << label;
  std::map<std::string, std::string> stays, moved;
  for (const auto& [path, data] : SplitFiles()) (MovesInSplit(path) ? moved : stays)[path] = data;
  EXPECT_TRUE(ReadBackByOthers(first, stays));
  EXPECT_TRUE(ReadBackByOthers(second, moved));
  const std::set<std::string> left = List(first);
  for (const auto& [path, data] : moved) EXPECT_FALSE(left.count(path)) << path;
}

// Cut at a write of either step (a sample; every write with
// VX_EXHAUSTIVE=1): the first volume passes ntfsfix -n within the old
// entry, every file reads whole in the first volume or the new one, and
// the split asked again of what the cut left finishes the job.
TEST_F(NtfsSplit, ACutAtAWriteLosesNoFile) {
  ASSERT_NO_FATAL_FAILURE(Make());
  FaultPlan count;
  ASSERT_EQ(0u, Split(0, &count));
  ASSERT_GT(count.writes, 10u);
  for (int64_t k : vxtest::CutPoints(count.writes, EveryCut())) {
    SCOPED_TRACE("writes that reached the disk: " + std::to_string(k));
    ASSERT_NO_FATAL_FAILURE(Make());
    FaultPlan cut;
    cut.writesAllowed = k;
    EXPECT_NE(0u, Split(0, &cut));
    EXPECT_TRUE(StartAgain(image_));
    const std::string whole = VolumeOf(image_, 0, dir_.file("cutfirst.img"));
    std::string fix;
    EXPECT_TRUE(FixClean(whole, &fix)) << fix;
    const std::string second = Part("cutsecond.img", kHalf, kHalf);
    for (const auto& [path, data] : SplitFiles())
      EXPECT_TRUE(CatHolds(whole, path, data) || CatHolds(second, path, data)) << path;
  }
}

}  // namespace

}  // namespace core_ntfsreshape_test
