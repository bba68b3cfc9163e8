// SPDX-License-Identifier: GPL-2.0-or-later
// A FAT16 partition copied through the partition-copy action into free
// space of another disk and grown there past what FAT16 holds (over
// 2 GiB; its clusters are 2 KiB). Queued with "Convert FAT16 to FAT32
// automatically" off, the user is asked (question 7) before anything is
// written: a no stops the copy, a yes lets it go on; with the setting on
// nobody is asked. Applied, the copy is FAT32 by its boot sector, fsck.fat
// -n finds it clean, sfdisk finds the table sound with one entry of the
// size asked (its end aligned), and every file reads as on the source (mtools). Cut at a
// sample of its writes (every write under the exhaustive label), the
// target's table is sound and names no copy or the copy, whose volume
// checks clean unless it carries the mark of a cut grow, with every file
// as on the source; the user then resizes that copy to the size asked,
// or copies again where no entry names it, and it ends as a whole copy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/stub1/move/partitionresize.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/convert_fixture.h"
#include "engine/stub1/tests/merge_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/cutpoints.h"
#include "testsupport/filedigest.h"

namespace copy_fat16_grow_test {

namespace {

using vxscan::Sh;

constexpr int32_t kCopyPartition = 152;
constexpr uint64_t kTargetBytes = 2176ull << 20;
// 2 GiB and 64 MiB: past the 65524 clusters of 32 KiB that FAT16 holds
// at most below 4 GiB with 512-byte sectors, and far past its 2 KiB ones.
constexpr uint64_t kAsked = (2048ull + 64) << 11;
constexpr uint64_t kTargetStart = 2048;

std::vector<uint32_t>* g_asked = nullptr;
int32_t g_answer = 0;

int32_t Answer(uint32_t code, void*) {
  if (g_asked) g_asked->push_back(code);
  return g_answer;
}

class CopyFat16Grow : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("fsck.fat", "mcopy", "sfdisk");
    if (IsSkipped()) return;
    saved_ = CritAns;
    CritAns = &Answer;
    g_asked = &asked_;
    source_ = dir_ / "source.img";
    ASSERT_EQ(vxconvert::MakeFat16Disk(source_, false), "");
    sourceSum_ = vxtest::FileDigest(source_);
  }
  void TearDown() override {
    CritAns = saved_;
    g_asked = nullptr;
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  void NewTarget() {
    int st = -1;
    Sh("rm -f '" + (dir_ / "target.img") + "'", &st);
    target_ = Image("target.img", kTargetBytes);
    Sh("echo 'label: dos' | sfdisk -q '" + target_ + "'", &st);
    ASSERT_EQ(st, 0);
  }

  CPartition* FreeBlock() {
    CDisk* disk = Disk(1);
    for (CPartition* p = disk ? disk->GetFirstPartition() : nullptr; p;
         p = disk->GetNextPartition(p))
      if (p->IsFreeSpace() && p->GetSize() > kAsked) return p;
    return nullptr;
  }

  // The copy of the FAT16 partition into the target's free space, grown
  // to kAsked; queued or applied.
  JRV_STATUS Copy(bool apply) {
    CPartition* source = Disk(0) ? Disk(0)->GetPartByStart(vxconvert::kStart) : nullptr;
    CPartition* block = FreeBlock();
    EXPECT_TRUE(source && block);
    if (!source || !block) return JRV_E_INTERNAL;
    _COPY_INFO r{};
    r.sourceHandle = HandleOf(source);
    r.targetHandle = HandleOf(block);
    r.flags = COPY_RESIZE;
    r.size = kAsked;
    std::vector<uint8_t> request(sizeof r + 1, 0);
    std::memcpy(request.data(), &r, sizeof r);
    CBaseObj::m_writeEnable = apply ? 1 : 0;
    const JRV_STATUS rc =
        man_->ActCodes(kCopyPartition, request.data(), static_cast<uint32_t>(request.size()));
    CBaseObj::m_writeEnable = 0;
    return rc;
  }

  bool AskedToConvert() const {
    for (const uint32_t code : asked_)
      if (code == CRITANS_FAT32_COPY) return true;
    return false;
  }

  // The target's entries as sfdisk reads them, the table checked first.
  std::vector<vxscan::SfPart> Entries() {
    int st = -1;
    const std::string said = Sh("sfdisk -V '" + target_ + "'", &st);
    EXPECT_EQ(st, 0) << said;
    return vxscan::SfdiskDump(target_);
  }

  // Every file of the source in the volume at `start`.
  void ExpectFiles(uint64_t start) {
    const auto tree = vxmerge::ReadFat(target_, start);
    for (const auto& [path, data] : vxconvert::Files())
      EXPECT_TRUE(vxmerge::Holds(tree, path, data)) << path;
  }

  // The whole copy: one entry of the size asked holding a clean FAT32
  // volume with the source's files; the source as it was.
  void ExpectWholeCopy() {
    EXPECT_EQ(vxtest::FileDigest(source_), sourceSum_);
    const std::vector<vxscan::SfPart> entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].start, kTargetStart);
    // The size asked, its end on the disk's alignment.
    EXPECT_GE(entries[0].size, kAsked);
    EXPECT_LT(entries[0].size, kAsked + 4096);
    const std::vector<uint8_t> boot = vxscan::ReadAt(target_, entries[0].start * 512, 512);
    ASSERT_EQ(boot.size(), 512u);
    EXPECT_EQ(le::u16(boot.data() + 22), 0u) << "a FAT16 length field";
    EXPECT_EQ(std::string(boot.begin() + 82, boot.begin() + 90), "FAT32   ");
    EXPECT_FALSE(vxconvert::Marked(boot));
    std::string text;
    EXPECT_EQ(vxmerge::FsckFat(target_, entries[0].start, entries[0].size, &text), 0) << text;
    ExpectFiles(entries[0].start);
  }

  CRITANS_PROC saved_ = nullptr;
  std::vector<uint32_t> asked_;
  std::string source_, target_, sourceSum_;
};

TEST_F(CopyFat16Grow, QueuedTheUserIsAskedOnlyWhenTheSettingIsOff) {
  struct Case {
    const char* what;
    uint8_t automatic;
    int32_t answer;
    JRV_STATUS result;
    bool asked;
  };
  const Case cases[] = {
      {"off, the user says no", 0, 0, JRV_E_BROKEN_BY_USER, true},
      {"off, the user says yes", 0, 1, JRV_OK, true},
      {"on", 1, 0, JRV_OK, false},
  };
  NewTarget();
  const std::string targetSum = vxtest::FileDigest(target_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineSettings::m_Layout.convertFat16ToFat32 = c.automatic;
    g_answer = c.answer;
    asked_.clear();
    Scan({source_, target_});
    EXPECT_EQ(Copy(false), c.result);
    EXPECT_EQ(AskedToConvert(), c.asked);
    Close();
    EXPECT_EQ(vxtest::FileDigest(source_), sourceSum_);
    EXPECT_EQ(vxtest::FileDigest(target_), targetSum);
  }
}

TEST_F(CopyFat16Grow, AppliedTheCopyIsACleanFat32HoldingEveryFile) {
  NewTarget();
  Scan({source_, target_}, false);
  ASSERT_EQ(Copy(true), JRV_OK);
  Close();
  ExpectWholeCopy();
}

class CopyFat16GrowCut : public CopyFat16Grow {
 protected:
  void Cuts(bool every) {
    NewTarget();
    Scan({source_, target_}, false);
    guards_[1]->writes = 0;
    ASSERT_EQ(Copy(true), JRV_OK);
    const uint64_t total = guards_[1]->writes;
    Close();
    ASSERT_GT(total, 5u);
    for (const int64_t cut : vxtest::CutPoints(total, every, {1, total / 3, total - 2})) {
      SCOPED_TRACE("writes that reached the target: " + std::to_string(cut) + " of " +
                   std::to_string(total));
      ASSERT_NO_FATAL_FAILURE(NewTarget());
      Scan({source_, target_}, false);
      guards_[1]->writesLeft = cut;
      const JRV_STATUS rc = Copy(true);
      Close();
      EXPECT_NE(rc, JRV_OK);
      EXPECT_EQ(vxtest::FileDigest(source_), sourceSum_);
      std::vector<vxscan::SfPart> entries = Entries();
      ASSERT_LE(entries.size(), 1u);
      if (entries.empty()) {
        // Nothing names the copy: the user copies again.
        Scan({source_, target_}, false);
        ASSERT_EQ(Copy(true), JRV_OK);
        Close();
        ASSERT_NO_FATAL_FAILURE(ExpectWholeCopy());
        continue;
      }
      const std::vector<uint8_t> boot = vxscan::ReadAt(target_, entries[0].start * 512, 512);
      ASSERT_EQ(boot.size(), 512u);
      if (!vxconvert::Marked(boot)) {
        std::string text;
        EXPECT_EQ(vxmerge::FsckFat(target_, entries[0].start, entries[0].size, &text), 0) << text;
      }
      ExpectFiles(entries[0].start);
      // The copy is there, smaller than asked: the user resizes it.
      Scan({source_, target_}, false);
      CPartition* copy = Disk(1)->GetPartByStart(entries[0].start);
      ASSERT_NE(copy, nullptr);
      CBaseObj::m_writeEnable = 1;
      EXPECT_EQ(CPartitionResize(*copy).Run(
                    kAsked, nullptr, ResizeOptionTestSurface::No, ResizeOptionChangeRegistry::No,
                    ResizeOptionOpenProgress::No, ResizeOptionHotResize::OfflineOnly),
                JRV_OK);
      CBaseObj::m_writeEnable = 0;
      Close();
      ASSERT_NO_FATAL_FAILURE(ExpectWholeCopy());
    }
  }
};

TEST_F(CopyFat16GrowCut, ACutAtSampledWritesLeavesNoCopyOrOneThatAResizeFinishes) { Cuts(false); }
TEST_F(CopyFat16GrowCut, ACutAtEveryWriteLeavesNoCopyOrOneThatAResizeFinishes) { Cuts(true); }

}  // namespace

}  // namespace copy_fat16_grow_test
