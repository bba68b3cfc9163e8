// SPDX-License-Identifier: GPL-2.0-or-later
// Crash tests of the merge of two partitions on the real disk. Nothing
// reaches the disk from the k-th write on (as when the process is killed
// there); the disk is then judged by the outside tools alone: sfdisk finds
// the table sound and it holds both partitions, the first alone, or the
// first over both; no file system reaches past its entry; each volume
// passes fsck.fat (after its repair at most: a file write cut short leaves
// clusters no entry owns); and every file of the second volume is whole in
// its old place or in the folder of the first (mtools). Where the second
// partition is still there, the user runs the merge again and it finishes.
// CI takes a sample of the points; the exhaustive variant takes every one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/stub1/tests/commit_fixture.h"
#include "engine/stub1/tests/merge_fixture.h"
#include "engine/stub1/tests/mergecut_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/cutpoints.h"

namespace mergecrash_test {

namespace {

using vxmerge::kFirst;
using vxmerge::kMergedSize;
using vxmerge::kSecond;
using vxmerge::kSize;
using vxscan::Sh;

class MergeCrash : public vxmerge::MergeCutTest {
 protected:
  void SetUp() override {
    MergeCutTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("fsck.fat", "mcopy", "sfdisk", "dd");
  }

  std::string Fresh() {
    std::string image = dir_ / "crash.img";
    EXPECT_EQ(vxmerge::MakeMergeDisk(image, false), "");
    return image;
  }

  static void Judge(const std::string& image) {
    int st = 0;
    const std::string check = Sh("sfdisk -V '" + image + "'", &st);
    EXPECT_EQ(st, 0) << check;
    const auto parts = vxscan::SfdiskDump(image);
    ASSERT_FALSE(parts.empty());
    ASSERT_LE(parts.size(), 2u);
    EXPECT_EQ(parts[0].start, kFirst);
    const bool both = parts.size() == 2;
    if (both) {
      EXPECT_EQ(parts[0].size, kSize);
      EXPECT_EQ(parts[1].start, kSecond);
      EXPECT_EQ(parts[1].size, kSize);
    } else {
      EXPECT_TRUE(parts[0].size == kSize || parts[0].size == kMergedSize) << parts[0].size;
    }
    EXPECT_LE(vxmerge::FatSectors(image, kFirst), parts[0].size);
    EXPECT_TRUE(vxmerge::SoundOrMended(image, kFirst, parts[0].size));
    if (both) {
      EXPECT_TRUE(vxmerge::SoundOrMended(image, kSecond, kSize));
    }
    const auto into = vxmerge::ReadFat(image, kFirst);
    const auto from = both ? vxmerge::ReadFat(image, kSecond) : decltype(into){};
    EXPECT_TRUE(vxmerge::Holds(into, "/KEEP.TXT", vxmerge::kKept));
    for (const auto& [path, data] : vxmerge::SecondFiles())
      EXPECT_TRUE(vxmerge::Holds(from, path, data) || vxmerge::Holds(into, "/Merged" + path, data))
          << path;
  }

  void Points(bool every) {
    const size_t total = Run(Fresh(), -1);
    ASSERT_GT(total, 0u);
    for (int64_t k : vxtest::CutPoints(total, every)) {
      SCOPED_TRACE("writes that reached the disk: " + std::to_string(k));
      const std::string image = Fresh();
      Run(image, k);
      ASSERT_NO_FATAL_FAILURE(Judge(image));
      if (vxscan::SfdiskDump(image).size() != 2) continue;
      // The user runs the merge again: it finishes.
      Run(image, -1);
      const auto parts = vxscan::SfdiskDump(image);
      ASSERT_EQ(parts.size(), 1u);
      EXPECT_EQ(parts[0].size, kMergedSize);
      std::string text;
      EXPECT_EQ(vxmerge::FsckFat(image, kFirst, kMergedSize, &text), 0) << text;
      const auto into = vxmerge::ReadFat(image, kFirst);
      for (const auto& [path, data] : vxmerge::SecondFiles())
        EXPECT_TRUE(vxmerge::Holds(into, "/Merged" + path, data)) << path;
    }
  }
};

TEST_F(MergeCrash, ACutAtSampledWritesLosesNoFile) { Points(false); }
TEST_F(MergeCrash, ACutAtEveryWriteLosesNoFile) { Points(true); }

}  // namespace

}  // namespace mergecrash_test
