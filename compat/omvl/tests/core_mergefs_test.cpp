// SPDX-License-Identifier: GPL-2.0-or-later
// The merge of two FAT volumes (ITE_MergeFS), judged by mtools and
// fsck.fat: the second volume's files land in the folder of the first with
// their bytes, leave the second, and the first grows to the merged length;
// a name the folder already holds, or a folder without room, stops the
// merge before it writes. Cut at the writes of the file step (a sample; every
// write with VX_EXHAUSTIVE=1), each file is whole in its old place or its
// new one, both volumes pass fsck.fat (after its repair at most), and the
// merge run again finishes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "compat/omvl/tests/fat_testutil.h"
#include "compat/omvl/tests/testutil.h"
#include "testsupport/filedigest.h"

namespace core_mergefs_test {

using namespace omvltest;
using fattest::Image;

namespace {

constexpr uint64_t MiB = 1 << 20;
constexpr uint64_t kFirstFs = 16 * MiB, kFirstBlock = 32 * MiB, kSecond = 16 * MiB;
constexpr uint64_t kDistance = kFirstFs / 512, kLength = kFirstBlock / 512;

// The second volume's files, by path, with their bytes.
std::map<std::string, std::string> SecondFiles() {
  return {{"/one.bin", fattest::Pattern(70000, 1)},
          {"/dir/two.txt", "the second volume's notes\n"},
          {"/dir/sub/three.bin", fattest::Pattern(300000, 3)}};
}

std::string Under(const std::string& folder, const std::string& path) {
  return folder == "/" ? path : folder + path;
}

class CoreMerge : public ::testing::Test {
 protected:
  void SetUp() override { FAT_NEED_TOOLS(); }

  // The first volume: a FAT16 file system of firstFs bytes at the start of
  // a 32 MiB block, holding /keep.txt and what `extra` adds; the second: a
  // 16 MiB FAT16 volume with SecondFiles and an empty folder.
  void Make(uint64_t firstFs = kFirstFs, const std::map<std::string, std::string>& extra = {}) {
    ASSERT_TRUE(MakeSparseFile(first_.path(), kFirstBlock));
    std::string out;
    ASSERT_EQ(omvltest::Run("mkfs.fat -F 16 -n FIRST " + Quote(first_.path()) + " " +
                                std::to_string(firstFs / 1024),
                            &out),
              0)
        << out;
    ASSERT_TRUE(first_.Attach());
    ASSERT_TRUE(second_.Mkfs(kSecond, "-F 16 -n SECOND"));
    {
      auto a = first_.MountOk();
      ASSERT_TRUE(a);
      ASSERT_EQ(fattest::PutFile(*a, "/keep.txt", "kept\n"), 0u);
      for (const auto& [path, data] : extra) {
        for (size_t slash = path.find('/', 1); slash != std::string::npos;
             slash = path.find('/', slash + 1))
          a->MkDir(path.substr(0, slash));
        ASSERT_EQ(fattest::PutFile(*a, path, data), 0u) << path;
      }
      ASSERT_EQ(a->Flush(), 0u);
      auto b = second_.MountOk();
      ASSERT_TRUE(b);
      for (const char* folder : {"/dir", "/dir/sub", "/empty"}) ASSERT_EQ(b->MkDir(folder), 0u);
      for (const auto& [path, data] : SecondFiles())
        ASSERT_EQ(fattest::PutFile(*b, path, data), 0u) << path;
      ASSERT_EQ(b->Flush(), 0u);
    }
    ASSERT_TRUE(first_.Clean());
    ASSERT_TRUE(second_.Clean());
  }

  uint32_t Merge(uint32_t steps, const char* folder, const char* masks = nullptr,
                 FaultPlan* faults = nullptr) {
    FileBlock a(first_.path()), b(second_.path());
    a.setFaults(faults);
    b.setFaults(faults);
    return OMVL::ITE_MergeFS(&a, Mm(), Strings(), Time(), &b, kDistance, kLength, steps, nullptr,
                             nullptr, nullptr, nullptr, OMVL::STR_TYPE_8BIT, folder, masks);
  }

  // The first volume's size as its boot sector gives it, in bytes.
  uint64_t FirstFsBytes() const {
    uint64_t sectors = fattest::PeekU16(first_.path(), 0x13);
    if (sectors == 0) sectors = fattest::PeekU32(first_.path(), 0x20);
    return sectors * 512;
  }

  std::string Digests() const {
    return vxtest::FileDigest(first_.path()) + vxtest::FileDigest(second_.path());
  }

  Image first_{"first.img"}, second_{"second.img"};
};

struct MergeCase {
  const char* name;
  const char* folder;   // the block's folder text
  const char* target;   // where the files land
  const char* masks;    // left out (a multi-string)
  const char* leftOut;  // the one file the masks keep in the second volume
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

// The masks: "*.bin" and an empty string ending the list.
constexpr char kBinMasks[] = "*.bin\0";

const MergeCase kMerges[] = {
    {"IntoAFolder", "Merged", "/Merged", nullptr, nullptr},
    {"IntoADeeperFolder", "/From/Second", "/From/Second", nullptr, nullptr},
    {"IntoTheRoot", nullptr, "/", nullptr, nullptr},
    {"LeavingOutBinFiles", "Merged", "/Merged", kBinMasks, "/one.bin"},
};

class CoreMergeCases : public CoreMerge, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(CoreMergeCases, TheSecondVolumesFilesMoveIntoTheFolderAndTheFirstGrows) {
  const MergeCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Make());
  ASSERT_EQ(Merge(0, c.folder, c.masks), 0u);
  EXPECT_TRUE(first_.Clean());
  EXPECT_TRUE(second_.Clean());
  const fattest::MtoolsTree into = first_.MReadAll();
  const fattest::MtoolsTree from = second_.MReadAll();
  EXPECT_TRUE(into.Holds("/keep.txt", "kept\n")) << into.log;
  for (const auto& [path, data] : SecondFiles()) {
    const bool excluded = c.masks && path.size() > 4 && path.substr(path.size() - 4) == ".bin";
    if (excluded) {
      EXPECT_TRUE(from.Holds(path, data)) << path;
      EXPECT_FALSE(into.files.count(Under(c.target, path))) << path;
    } else {
      EXPECT_TRUE(into.Holds(Under(c.target, path), data)) << path << "\n" << into.log;
      EXPECT_FALSE(from.files.count(path)) << path;
    }
  }
  // The empty folder came along and left.
  EXPECT_NE(first_.MList().find(Under(c.target, "/empty")), std::string::npos);
  EXPECT_EQ(second_.MList().find("/empty"), std::string::npos);
  EXPECT_EQ(FirstFsBytes(), kFirstBlock);
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreMergeCases, ::testing::ValuesIn(kMerges),
                         [](const ::testing::TestParamInfo<MergeCase>& i) { return i.param.name; });

// What the folder already holds decides: a different file in a target's
// place, or a folder without room for the second volume's files, stops the
// merge with both volumes as they were; a beginning of the file (a copy an
// earlier merge left cut short) is made whole.
TEST_F(CoreMerge, ATakenNameOrNoRoomStopsTheMergeBeforeItWrites) {
  struct Refusal {
    const char* name;
    std::map<std::string, std::string> extra;
    uint64_t roomLeft;  // the first volume filled up to this many free bytes (0: as it is)
    uint32_t status;
  };
  const Refusal refusals[] = {
      {"taken", {{"/Merged/one.bin", "someone else's file"}}, 0, OMVL::OMVL_E_EXISTS},
      {"a folder where a file goes", {{"/Merged/one.bin/x", "x"}}, 0, OMVL::OMVL_E_EXISTS},
      // The second volume's files take some 380 KB.
      {"no room", {}, 200000, OMVL::OMVL_E_NO_SPACE},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(Make(kFirstFs, r.extra));
    if (r.roomLeft) {
      auto a = first_.MountOk();
      ASSERT_TRUE(a);
      omvl::FsInfo info;
      ASSERT_EQ(a->GetInfo(&info), 0u);
      const uint64_t free = info.freeClusters * info.clusterSize;
      ASSERT_GT(free, r.roomLeft);
      ASSERT_EQ(fattest::PutFile(*a, "/big.bin", fattest::Pattern(free - r.roomLeft, 9)), 0u);
      ASSERT_EQ(a->Flush(), 0u);
    }
    const std::string before = Digests();
    EXPECT_EQ(Merge(0, "Merged"), r.status);
    EXPECT_EQ(Digests(), before);
  }
}

TEST_F(CoreMerge, ACopyCutShortByAnEarlierMergeIsMadeWhole) {
  const std::string one = SecondFiles()["/one.bin"];
  ASSERT_NO_FATAL_FAILURE(Make(kFirstFs, {{"/Merged/one.bin", one.substr(0, 4096)}}));
  ASSERT_EQ(Merge(OMVL::MERGE_MOVE_FILES, "Merged"), 0u);
  EXPECT_TRUE(first_.Clean());
  EXPECT_TRUE(first_.MReadAll().Holds("/Merged/one.bin", one));
  // Without the grow step the first volume keeps its size.
  EXPECT_EQ(FirstFsBytes(), kFirstFs);
}

// A fsck.fat finding after a cut is acceptable when its repair leaves the
// volume clean: a cut file write leaves clusters no entry owns.
::testing::AssertionResult SoundOrMended(const Image& img) {
  if (img.Clean()) return ::testing::AssertionSuccess();
  std::string out;
  omvltest::Run("fsck.fat -a " + Quote(img.path()), &out);
  return img.Clean();
}

std::vector<int64_t> CutPoints(uint64_t writes) {
  std::vector<int64_t> points;
  const char* e = std::getenv("VX_EXHAUSTIVE");
  if (e && std::string(e) == "1") {
    for (uint64_t k = 0; k < writes; ++k) points.push_back(static_cast<int64_t>(k));
    return points;
  }
  for (uint64_t k : {uint64_t{0}, writes / 5, writes / 2, writes * 4 / 5, writes - 1})
    if (points.empty() || points.back() != static_cast<int64_t>(k))
      points.push_back(static_cast<int64_t>(k));
  return points;
}

TEST_F(CoreMerge, ACutAtAWriteLosesNoFileAndTheMergeRunAgainFinishes) {
  ASSERT_NO_FATAL_FAILURE(Make());
  FaultPlan count;
  ASSERT_EQ(Merge(OMVL::MERGE_MOVE_FILES, "Merged", nullptr, &count), 0u);
  const uint64_t writes = count.writes;
  ASSERT_GT(writes, 10u);
  for (int64_t k : CutPoints(writes)) {
    SCOPED_TRACE("writes that reached the disks: " + std::to_string(k));
    ASSERT_NO_FATAL_FAILURE(Make());
    FaultPlan cut;
    cut.writesAllowed = k;
    EXPECT_NE(Merge(OMVL::MERGE_MOVE_FILES, "Merged", nullptr, &cut), 0u);
    EXPECT_TRUE(SoundOrMended(first_));
    EXPECT_TRUE(SoundOrMended(second_));
    const fattest::MtoolsTree into = first_.MReadAll();
    const fattest::MtoolsTree from = second_.MReadAll();
    EXPECT_TRUE(into.Holds("/keep.txt", "kept\n"));
    for (const auto& [path, data] : SecondFiles())
      EXPECT_TRUE(from.Holds(path, data) || into.Holds("/Merged" + path, data))
          << path << "\n"
          << from.log << into.log;
    // The user runs the merge again: it finishes.
    ASSERT_EQ(Merge(0, "Merged"), 0u);
    EXPECT_TRUE(first_.Clean());
    const fattest::MtoolsTree done = first_.MReadAll();
    for (const auto& [path, data] : SecondFiles())
      EXPECT_TRUE(done.Holds("/Merged" + path, data)) << path;
    EXPECT_EQ(FirstFsBytes(), kFirstBlock);
  }
}

}  // namespace
}  // namespace core_mergefs_test
