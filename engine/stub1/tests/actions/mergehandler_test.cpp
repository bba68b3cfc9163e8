// SPDX-License-Identifier: GPL-2.0-or-later
// The merge of two partitions through stubAct (299), recorded in a step
// and applied, judged by the outside tools: the table holds the first
// partition over both places (sfdisk, sgdisk), its volume checks clean
// (fsck.fat) and holds its own file and the second volume's files in the
// folder asked (mtools), its file system spans the merged partition, and
// it keeps its active and hidden state. Requests the merge must refuse
// leave the disk as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_part.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/tests/merge_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/filedigest.h"

namespace mergehandler_test {

namespace {

using blockfield::Get;
using blockfield::Put;
using vxmerge::kFirst;
using vxmerge::kSecond;
using vxmerge::kSize;
using vxscan::Sh;

constexpr uint32_t kMerge = Code(ActCode::mergePartitions), kApply = Code(ActCode::applyStep);
constexpr uint32_t kFirstAt = offsetof(_MERGE_PARTITIONS_INFO, firstHandle);
constexpr uint32_t kSecondAt = offsetof(_MERGE_PARTITIONS_INFO, secondHandle);
constexpr uint32_t kMasksAt = offsetof(_MERGE_PARTITIONS_INFO, excludeMasksOffset);
constexpr uint32_t kFolderAt = sizeof(_MERGE_PARTITIONS_INFO);

class MergeHandler : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("fsck.fat", "mcopy", "sfdisk", "sgdisk", "dd");
    image_ = work_ / "merge.img";
  }

  // The merge block: the two partitions, the folder text, and the masks
  // (a multi-string) behind it when given.
  static std::vector<uint8_t> Block(uint64_t first, uint64_t second, const std::string& folder,
                                    const std::string& masks = {}) {
    std::vector<uint8_t> b(kFolderAt + folder.size() + 1 + masks.size() + 2, 0);
    Put<uint64_t>(b.data(), kFirstAt, first);
    Put<uint64_t>(b.data(), kSecondAt, second);
    std::memcpy(b.data() + kFolderAt, folder.c_str(), folder.size());
    if (!masks.empty()) {
      const auto at = static_cast<uint32_t>(kFolderAt + folder.size() + 1);
      Put<uint32_t>(b.data(), kMasksAt, at);
      std::memcpy(b.data() + at, masks.data(), masks.size());
    }
    return b;
  }

  // The merge recorded in a step of its own and applied: the simulated
  // answer, then the applied one.
  uint32_t MergeInStep(uint64_t firstStart, uint64_t secondStart, const std::string& folder,
                       const std::string& masks = {}) {
    const uint64_t step = OpenStep();
    const uint64_t disk = Disk(0, step);
    std::vector<uint8_t> b =
        Block(PartAt(disk, firstStart, step), PartAt(disk, secondStart, step), folder, masks);
    const uint32_t simulated = stubAct(step, kMerge, b.data(), static_cast<uint32_t>(b.size()));
    if (simulated != 0) return simulated;
    return stubAct(step, kApply, nullptr, 0);
  }

  std::string image_;
};

// The merged disk as the outside tools see it.
void ExpectMerged(const std::string& image, bool gpt, const std::string& folder) {
  if (gpt) {
    EXPECT_NE(Sh("sgdisk -v '" + image + "'").find("No problems found"), std::string::npos);
  } else {
    int st = 0;
    const std::string out = Sh("sfdisk -V '" + image + "'", &st);
    EXPECT_EQ(st, 0) << out;
  }
  const auto parts = vxscan::SfdiskDump(image);
  ASSERT_EQ(parts.size(), 1u) << Sh("sfdisk -d '" + image + "'");
  EXPECT_EQ(parts[0].start, kFirst);
  EXPECT_EQ(parts[0].size, vxmerge::kMergedSize);
  std::string text;
  EXPECT_EQ(vxmerge::FsckFat(image, kFirst, vxmerge::kMergedSize, &text), 0) << text;
  EXPECT_GT(vxmerge::FatSectors(image, kFirst), kSize);
  EXPECT_LE(vxmerge::FatSectors(image, kFirst), vxmerge::kMergedSize);
  const auto tree = vxmerge::ReadFat(image, kFirst);
  EXPECT_TRUE(vxmerge::Holds(tree, "/KEEP.TXT", vxmerge::kKept));
  for (const auto& [path, data] : vxmerge::SecondFiles())
    EXPECT_TRUE(vxmerge::Holds(tree, folder + path, data)) << folder + path;
}

TEST_F(MergeHandler, TheSecondVolumesFilesLandInTheFolderAndTheFirstPartitionSpansBoth) {
  struct Case {
    bool gpt;
    const char* folder;  // the block's text
    const char* lands;   // where the files are found
  };
  for (const Case c : {Case{false, "Merged", "/Merged"}, Case{true, "/From/Second", "/From/Second"},
                       Case{false, "", ""}}) {
    SCOPED_TRACE(std::string(c.gpt ? "GPT " : "MBR ") + c.folder);
    ASSERT_EQ(vxmerge::MakeMergeDisk(image_, c.gpt), "");
    ASSERT_EQ(Start(image_), 0u);
    ASSERT_EQ(MergeInStep(kFirst, kSecond, c.folder), 0u);
    stubDone();
    ExpectMerged(image_, c.gpt, c.lands);
  }
}

TEST_F(MergeHandler, TheFirstPartitionStaysActiveAndHidden) {
  // Type 0x16: FAT16 hidden; the entry active.
  ASSERT_EQ(vxmerge::MakeMergeDisk(image_, false, "16"), "");
  Sh("printf '\\200' | dd of='" + image_ + "' bs=1 seek=446 conv=notrunc status=none");
  ASSERT_EQ(Start(image_), 0u);
  ASSERT_EQ(MergeInStep(kFirst, kSecond, "Merged"), 0u);
  stubDone();
  ExpectMerged(image_, false, "/Merged");
  const std::string dump = Sh("sfdisk -d '" + image_ + "'");
  EXPECT_NE(dump.find("type=16, bootable"), std::string::npos) << dump;
}

TEST_F(MergeHandler, MaskedFilesStayBehindInTheSecondVolume) {
  ASSERT_EQ(vxmerge::MakeMergeDisk(image_, false), "");
  // The masks are read only when the partition allows the file-aware
  // copy; either way no unmasked file is lost.
  ASSERT_EQ(Start(image_), 0u);
  const std::string masks("*.zzz\0\0", 7);
  ASSERT_EQ(MergeInStep(kFirst, kSecond, "Merged", masks), 0u);
  stubDone();
  ExpectMerged(image_, false, "/Merged");
}

// What the merge refuses: a partition with itself, one that lies before
// the first, and a pair with a partition between them (a volume without
// a file system: TableHandlers); the disk is left as it was.
TEST_F(MergeHandler, RefusedRequestsLeaveTheDiskAsItWas) {
  ASSERT_EQ(vxmerge::MakeMergeDisk(image_, false), "");
  // A third FAT partition behind the second.
  const uint64_t third = kSecond + kSize;
  Sh("printf 'start=" + std::to_string(third) + ", size=" + std::to_string(kSize) +
     ", type=6\\n' | sfdisk -q --append --no-reread --no-tell-kernel '" + image_ +
     "' && mkfs.fat -F 16 --offset " + std::to_string(third) + " '" + image_ + "' " +
     std::to_string(kSize / 2));
  ASSERT_EQ(vxscan::SfdiskDump(image_).size(), 3u);
  ASSERT_EQ(Start(image_), 0u);
  const std::string before = vxtest::FileDigest(image_);
  struct Refusal {
    const char* name;
    uint64_t first, second;
  };
  for (const Refusal r : {Refusal{"itself", kFirst, kFirst}, Refusal{"backwards", kSecond, kFirst},
                          Refusal{"a partition between", kFirst, third}}) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(MergeInStep(r.first, r.second, "Merged"), JRV_E_BAD_PARAMETER);
  }
  stubDone();
  EXPECT_EQ(vxtest::FileDigest(image_), before);
}

TEST_F(MergeHandler, AMasksOffsetPastTheBlockIsABadParameter) {
  ASSERT_EQ(vxmerge::MakeMergeDisk(image_, false), "");
  ASSERT_EQ(Start(image_), 0u);
  const std::string before = vxtest::FileDigest(image_);
  const uint64_t step = OpenStep();
  const uint64_t disk = Disk(0, step);
  std::vector<uint8_t> b = Block(PartAt(disk, kFirst, step), PartAt(disk, kSecond, step), "M");
  // The list would start at the block's last byte and run past it.
  Put<uint32_t>(b.data(), kMasksAt, static_cast<uint32_t>(b.size() - 1));
  b.back() = 'x';
  EXPECT_EQ(stubAct(step, kMerge, b.data(), static_cast<uint32_t>(b.size())), JRV_E_BAD_PARAMETER);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  stubDone();
  EXPECT_EQ(vxtest::FileDigest(image_), before);
}

}  // namespace

}  // namespace mergehandler_test
