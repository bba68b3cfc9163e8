// SPDX-License-Identifier: GPL-2.0-or-later
// The defragment action as the host drives it: stubInit over a disk whose
// FAT16 partition mtools fragmented, the action queued in a step and
// applied, the analysis question answered. The outside tools judge the
// partition afterwards: mshowfat counts the runs of every file and
// folder, fsck.fat -n checks the volume, mcopy reads every file back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/api/actblocks_part.h"
#include "engine/api/actcodes.h"
#include "engine/api/questioncodes.h"
#include "engine/stub1/manager/callbacks.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/tests/defrag_fixture.h"
#include "engine/stub1/tests/merge_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"

namespace defragaction_test {

namespace {

using vxdefrag::kSize;
using vxdefrag::kStart;

int g_reports = 0;
int32_t AnswerGo(uint32_t code, void*) {
  if (code == CRITANS_DEFRAG_REPORT) ++g_reports;
  return 1;
}

class DefragAction : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mcopy", "mshowfat", "fsck.fat");
    g_reports = 0;
  }
};

}  // namespace

// Applied with the folders asked last, every file and folder ends in one
// run, the folders behind every file, every byte as it was, and fsck.fat
// finds nothing.
TEST_F(DefragAction, AFragmentedFatVolumeEndsInOneRunPerFile) {
  const std::string image = work_ / "frag.img";
  vxdefrag::Fragmented made;
  ASSERT_EQ(vxdefrag::MakeFragmented(image, &made), "");
  int fragmented = 0;
  for (const auto& [path, runs] : vxdefrag::ShowFat(image, made.Paths()))
    fragmented += runs.count > 1;
  ASSERT_GE(fragmented, 3) << "the fixture is not fragmented";

  ASSERT_EQ(Start(image), 0u);
  ExternCritAns = AnswerGo;
  const uint64_t step = OpenStep();
  _DEFRAGMENT_PARAMS d{};
  d.id = IdOf(BlockAt(Disk(0, step), kStart, step), step);
  d.flags = DEFRAG_SORT_DIRS_LAST;
  d.value = 64;  // a cluster map for the host to draw
  ASSERT_EQ(stubAct(step, uint32_t(ActCode::defragment), &d, sizeof d), 0u);
  ASSERT_EQ(stubAct(step, uint32_t(ActCode::applyStep), nullptr, 0), 0u);
  stubDone();
  EXPECT_EQ(g_reports, 1);

  std::string text;
  EXPECT_EQ(vxmerge::FsckFat(image, kStart, kSize, &text), 0) << text;
  EXPECT_EQ(text.find("differ"), std::string::npos) << text;
  const auto tree = vxmerge::ReadFat(image, kStart);
  for (const auto& [path, data] : made.files) EXPECT_TRUE(vxmerge::Holds(tree, path, data)) << path;
  EXPECT_EQ(tree.size(), made.files.size());
  const auto after = vxdefrag::ShowFat(image, made.Paths());
  uint64_t lastOfFiles = 0;
  for (const auto& [path, data] : made.files)
    lastOfFiles = std::max(lastOfFiles, after.at(path).last);
  for (const auto& [path, runs] : after) EXPECT_EQ(runs.count, 1) << path;
  for (const std::string& folder : made.folders)
    EXPECT_GT(after.at(folder).first, lastOfFiles) << folder;
}

}  // namespace defragaction_test
