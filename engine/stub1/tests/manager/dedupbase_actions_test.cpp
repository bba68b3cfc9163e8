// SPDX-License-Identifier: GPL-2.0-or-later
// The block dedup store's actions: the update from a disk or partition
// (548) and the rebuild from the store's data files (549), end to end over
// a FAT volume made by mkfs: a step only records, an update stores the
// volume's blocks once, and a rebuild reports what it found.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_dedup.h"
#include "engine/api/actcodes.h"
#include "engine/base/baseobj.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/services/progresstable.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"

namespace dedupbase_actions_test {
namespace {

constexpr uint32_t kUpdate = Code(ActCode::dedupBaseUpdate),
                   kRebuild = Code(ActCode::rebuildDedupBase);

std::vector<std::string> g_lines;
uint32_t RecordLine(void*, uint32_t, uint32_t, const char* text, int32_t) {
  g_lines.emplace_back(text ? text : "");
  return 0;
}

class DedupBaseActions : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string image = work_.file("fat.img");
    const std::string q = vxtest::ShellQuote(image);
    int st = 0;
    const std::string out = vxscan::Sh(
        "truncate -s 32M " + q + " && printf 'label: dos\\nstart=2048, size=40960, type=e\\n' | " +
            "sfdisk -q --no-reread --no-tell-kernel " + q + " && mkfs.fat -F16 --offset 2048 " + q +
            " 20480 >/dev/null",
        &st);
    ASSERT_EQ(st, 0) << out;
    ASSERT_EQ(Start(image), 0u);
    disk_ = Disk(0);
    part_ = PartAt(disk_, 2048);
    saved_ = g_progressFuncs;
    g_progressFuncs.Teletype = RecordLine;
    g_lines.clear();
  }
  void TearDown() override {
    g_progressFuncs = saved_;
    CBaseObj::m_writeEnable = 0;
    vxstub::EngineTest::TearDown();
  }
  uint32_t Ask(uint64_t man, uint32_t code, uint64_t object, _DEDUP_BASE_STAT* stat = nullptr) {
    _DEDUP_BASE_INFO b{};
    std::memcpy(b.head, &object, sizeof object);
    std::strncpy(b.firstFile.path, (work_.file("base.bin")).c_str(), sizeof b.firstFile.path - 1);
    std::strncpy(b.secondFile.path, (work_.file("data")).c_str(), sizeof b.secondFile.path - 1);
    const uint32_t rc = stubAct(man, code, &b, sizeof b);
    if (stat) *stat = b.stat;
    return rc;
  }
  size_t DataFiles() {
    int st = 0;
    const std::string out = vxscan::Sh("ls " + vxtest::ShellQuote(work_.file("data")) +
                                           " 2>/dev/null | grep -c '^dedup_data_.*\\.dvhd$'",
                                       &st);
    return static_cast<size_t>(std::stoul(out.empty() ? "0" : out));
  }
  bool Said(const std::string& text) const {
    for (const std::string& line : g_lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  uint64_t disk_ = 0, part_ = 0;
  PROGRESS_FUNCTIONS saved_{};
};

TEST_F(DedupBaseActions, AStepOnlyRecordsAndAHandleOfNothingIsRefused) {
  // In a step nothing is read: even a handle of nothing passes.
  const uint64_t step = OpenStep();
  EXPECT_EQ(Ask(step, kUpdate, 0x9999), 0u);
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(Ask(0, kUpdate, 0x9999), JRV_E_BAD_OBJECT_TYPE);
  EXPECT_EQ(DataFiles(), 0u);
}

TEST_F(DedupBaseActions, AnUpdateStoresTheVolumeOnceAndTheDiskAddsNothingMore) {
  CBaseObj::m_writeEnable = 1;
  _DEDUP_BASE_STAT first{};
  ASSERT_EQ(Ask(0, kUpdate, part_, &first), 0u);
  EXPECT_GT(uint64_t{first.blocksAdded}, 0u);
  EXPECT_EQ(uint64_t{first.blocksSaved}, uint64_t{first.blocksAdded});
  const size_t files = DataFiles();
  EXPECT_GE(files, 1u);
  // The same volume again, alone or as the disk's partition: nothing new,
  // no new data file.
  for (uint64_t object : {part_, disk_}) {
    _DEDUP_BASE_STAT again{};
    ASSERT_EQ(Ask(0, kUpdate, object, &again), 0u);
    EXPECT_EQ(uint64_t{again.blocksAdded}, 0u);
    EXPECT_EQ(DataFiles(), files);
  }
  // The store is rebuilt from its data files in place and keeps them.
  g_lines.clear();
  _DEDUP_BASE_STAT rebuilt{};
  ASSERT_EQ(Ask(0, kRebuild, 0, &rebuilt), 0u);
  EXPECT_EQ(uint64_t{rebuilt.blocksSaved}, uint64_t{first.blocksSaved});
  EXPECT_TRUE(Said("Total deduplication blocks processed"));
  EXPECT_EQ(DataFiles(), files);
}

TEST_F(DedupBaseActions, ShortOrMissingBlocksAreRefused) {
  _DEDUP_BASE_INFO b{};
  for (uint32_t code : {kUpdate, kRebuild}) {
    EXPECT_EQ(stubAct(0, code, nullptr, sizeof b), JRV_E_BAD_PARAMETER) << code;
    EXPECT_EQ(stubAct(0, code, &b, sizeof b - 1), JRV_E_PARAM_TOO_SMALL) << code;
  }
}

}  // namespace
}  // namespace dedupbase_actions_test
