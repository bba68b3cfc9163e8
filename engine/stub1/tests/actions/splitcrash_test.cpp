// SPDX-License-Identifier: GPL-2.0-or-later
// Crash tests of the split of a partition on the real disk. Nothing
// reaches the disk from the k-th write on (as when the process is killed
// there); the disk is then judged by the outside tools alone: sfdisk finds
// the table (MBR or GPT) sound and it holds the partition whole, or shrunk with the new
// partition behind it; no file system reaches past its entry; each volume
// passes fsck.fat (after its repair at most: a file write cut short leaves
// clusters no entry owns); and every file is whole in its old place or,
// for the moving folder, in the new volume (mtools). Where the table still
// holds the partition whole, the user runs the split again and it
// finishes. CI takes a sample of the points; the exhaustive variant takes
// every one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/stub1/tests/commit_fixture.h"
#include "engine/stub1/tests/merge_fixture.h"
#include "engine/stub1/tests/split_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/cutpoints.h"

namespace splitcrash_test {

namespace {

using vxscan::Sh;
using vxsplit::kKeeps;
using vxsplit::kNewSize;
using vxsplit::kNewStart;
using vxsplit::kStart;
using vxsplit::kWhole;

class SplitCrash : public vxcommit::CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("fsck.fat", "mcopy", "sfdisk", "dd");
  }

  std::string Fresh() {
    std::string image = dir_ / "crash.img";
    EXPECT_EQ(vxsplit::MakeSplitDisk(image, gpt_), "");
    return image;
  }

  // The split with writes cut after the first `left` of them (-1: none
  // cut); the writes it made.
  size_t Run(const std::string& image, int64_t left) {
    writeLog_.clear();
    ScanForWriting({image}, left);
    CPartition* part = PartAt(kStart);
    EXPECT_TRUE(part);
    JRV_STATUS rc = JRV_E_BAD_PARAMETER;
    CPartition* made = nullptr;
    if (part)
      rc = Disk(0)->SplitPartition(part, &made, kKeeps, 0, vxsplit::kMovingList.data(), nullptr);
    if (left < 0) {
      EXPECT_EQ(rc, JRV_OK);
      EXPECT_TRUE(made);
    }
    const size_t writes = writeLog_.size();
    Finish();
    return writes;
  }

  static void Judge(const std::string& image) {
    int st = 0;
    const std::string check = Sh("sfdisk -V '" + image + "'", &st);
    EXPECT_EQ(st, 0) << check;
    const auto parts = vxscan::SfdiskDump(image);
    ASSERT_FALSE(parts.empty());
    ASSERT_LE(parts.size(), 2u);
    EXPECT_EQ(parts[0].start, kStart);
    const bool both = parts.size() == 2;
    if (both) {
      EXPECT_EQ(parts[0].size, kKeeps);
      EXPECT_EQ(parts[1].start, kNewStart);
      EXPECT_EQ(parts[1].size, kNewSize);
      EXPECT_LE(vxmerge::FatSectors(image, kNewStart), kNewSize);
    } else {
      EXPECT_EQ(parts[0].size, kWhole);
    }
    EXPECT_LE(vxmerge::FatSectors(image, kStart), parts[0].size);
    EXPECT_TRUE(vxmerge::SoundOrMended(image, kStart, vxmerge::FatSectors(image, kStart)));
    if (both) {
      EXPECT_TRUE(vxmerge::SoundOrMended(image, kNewStart, kNewSize));
    }
    const auto first = vxmerge::ReadFat(image, kStart);
    const auto second = both ? vxmerge::ReadFat(image, kNewStart) : decltype(first){};
    for (const auto& [path, data] : vxsplit::Files()) {
      const bool moves = vxsplit::Moves(path);
      EXPECT_TRUE(vxmerge::Holds(first, path, data) ||
                  (moves && vxmerge::Holds(second, path, data)))
          << path;
    }
  }

  void Points(bool every) {
    for (const bool gpt : {false, true}) {
      SCOPED_TRACE(gpt ? "GPT" : "MBR");
      gpt_ = gpt;
      ASSERT_NO_FATAL_FAILURE(PointsOfOneDisk(every));
    }
  }

  void PointsOfOneDisk(bool every) {
    const size_t total = Run(Fresh(), -1);
    ASSERT_GT(total, 0u);
    for (int64_t k : vxtest::CutPoints(total, every)) {
      SCOPED_TRACE("writes that reached the disk: " + std::to_string(k));
      const std::string image = Fresh();
      Run(image, k);
      ASSERT_NO_FATAL_FAILURE(Judge(image));
      if (vxscan::SfdiskDump(image).size() != 1) continue;
      // The table still holds the partition whole: the user runs the split
      // again and it finishes.
      Run(image, -1);
      const auto parts = vxscan::SfdiskDump(image);
      ASSERT_EQ(parts.size(), 2u);
      std::string text;
      EXPECT_EQ(vxmerge::FsckFat(image, kNewStart, kNewSize, &text), 0) << text;
      const auto second = vxmerge::ReadFat(image, kNewStart);
      for (const auto& [path, data] : vxsplit::Files()) {
        if (vxsplit::Moves(path)) {
          EXPECT_TRUE(vxmerge::Holds(second, path, data)) << path;
        }
      }
    }
  }

  bool gpt_ = false;
};

TEST_F(SplitCrash, ACutAtSampledWritesLosesNoFile) { Points(false); }
TEST_F(SplitCrash, ACutAtEveryWriteLosesNoFile) { Points(true); }

}  // namespace

}  // namespace splitcrash_test
