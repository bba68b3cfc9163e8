// SPDX-License-Identifier: GPL-2.0-or-later
// Crash tests of the defragmentation of a FAT volume on the real disk.
// Nothing reaches the disk from the k-th write on (as when the process is
// killed there); the partition is then judged by the outside tools alone:
// every file reads back whole through mtools, and fsck.fat -n finds at most
// what a cut move leaves (clusters no entry owns, the FAT copies apart, the
// free count off, the boot sector's name apart from its backup's), all of
// which fsck.fat -a mends. The user runs the defragmentation again: it
// mends the cut, finishes, and fsck.fat finds nothing. CI takes a sample
// of the points; the exhaustive variant takes every one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/actblocks_part.h"
#include "engine/stub1/manager/callbacks.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "engine/stub1/tests/defrag_fixture.h"
#include "engine/stub1/tests/merge_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/cutpoints.h"
#include "testsupport/textpattern.h"

namespace defragcrash_test {

namespace {

using vxdefrag::kSize;
using vxdefrag::kStart;

int32_t AnswerGo(uint32_t, void*) { return 1; }

// Each line of fsck.fat -n is one of what a cut leaves.
::testing::AssertionResult OnlyWhatACutLeaves(const std::string& text) {
  static const vxtest::TextPattern allowed(
      "fsck\\.fat .*|.*: \\d+ files, \\d+/\\d+ clusters|"
      "Reclaimed \\d+ unused clusters? \\(\\d+ bytes\\)( in \\d+ chains?)?\\.?|"
      "FATs differ but appear to be intact\\.|\\s*Using first FAT\\.|"
      "Free cluster summary (wrong|uninitialized).*|\\s*Auto-correcting\\.|"
      "There are differences between boot sector and its backup\\.|"
      "This is mostly harmless\\. Differences: \\(offset:original/backup\\)|"
      "\\s*,?\\s*[0-9]+:[0-9a-f]{2}/[0-9a-f]{2}.*|\\s*Not automatically fixing this\\.|"
      "Leaving filesystem unchanged\\.|\\s*");
  for (size_t i = 0, j; i < text.size(); i = j + 1) {
    j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    const std::string line = text.substr(i, j - i);
    if (!allowed.Matches(line))
      return ::testing::AssertionFailure() << "unexpected: \"" << line << "\" in\n" << text;
  }
  return ::testing::AssertionSuccess();
}

class DefragCrash : public vxcommit::CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("fsck.fat", "mcopy", "mshowfat", "sfdisk");
  }

  std::string Fresh() {
    std::string image = dir_ / "crash.img";
    made_ = {};
    EXPECT_EQ(vxdefrag::MakeFragmented(image, &made_), "");
    return image;
  }

  // The defragmentation with writes cut after the first `left` of them
  // (-1: none cut), the host going on after the analysis; the writes made.
  size_t Run(const std::string& image, int64_t left) {
    writeLog_.clear();
    ScanForWriting({image}, left);
    const CRITANS_PROC saved = CritAns;
    CritAns = AnswerGo;
    ExternCritAns = AnswerGo;
    CPartition* part = PartAt(kStart);
    EXPECT_TRUE(part);
    _DEFRAGMENT_PARAMS d{};
    d.flags = DEFRAG_SORT_DIRS_FIRST;
    const JRV_STATUS rc = part ? part->Defragment(&d) : JRV_E_BAD_PARAMETER;
    if (left < 0) {
      EXPECT_EQ(rc, JRV_OK);
    }
    ExternCritAns = nullptr;
    CritAns = saved;
    const size_t writes = writeLog_.size();
    Finish();
    return writes;
  }

  void ExpectEveryFileWhole(const std::string& image) {
    const auto tree = vxmerge::ReadFat(image, kStart);
    for (const auto& [path, data] : made_.files)
      EXPECT_TRUE(vxmerge::Holds(tree, path, data)) << path;
  }

  void Points(bool every) {
    const size_t total = Run(Fresh(), -1);
    ASSERT_GT(total, 10u);
    for (int64_t k : vxtest::CutPoints(total, every)) {
      SCOPED_TRACE("writes that reached the disk: " + std::to_string(k));
      const std::string image = Fresh();
      Run(image, k);
      std::string text;
      vxmerge::FsckFat(image, kStart, kSize, &text);
      EXPECT_TRUE(OnlyWhatACutLeaves(text));
      ExpectEveryFileWhole(image);
      // The user starts it again: it mends the cut and finishes.
      Run(image, -1);
      EXPECT_EQ(vxmerge::FsckFat(image, kStart, kSize, &text), 0) << text;
      EXPECT_EQ(text.find("differ"), std::string::npos) << text;
      EXPECT_EQ(text.find("Reclaimed"), std::string::npos) << text;
      ExpectEveryFileWhole(image);
      for (const auto& [path, runs] : vxdefrag::ShowFat(image, made_.Paths()))
        EXPECT_EQ(runs.count, 1) << path;
    }
  }

  vxdefrag::Fragmented made_;
};

}  // namespace

TEST_F(DefragCrash, ACutAtSampledWritesLosesNoFile) { Points(false); }
TEST_F(DefragCrash, ACutAtEveryWriteLosesNoFile) { Points(true); }

}  // namespace defragcrash_test
