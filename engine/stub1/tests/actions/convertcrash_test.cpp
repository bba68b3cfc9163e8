// SPDX-License-Identifier: GPL-2.0-or-later
// Crash tests of the conversion of a FAT16 partition into FAT32 on the
// real disk. Nothing reaches the disk from the k-th write on (as when the
// process is killed there); the disk is then judged by the outside tools
// alone: sfdisk finds the table sound with the partition where it was;
// the volume is the old FAT16 one or the new FAT32 one, which fsck.fat
// finds clean unless it carries the mark of a conversion cut short; every
// file reads as it did (mtools). The user then asks for the conversion
// again and it finishes: FAT32, clean, every file as it was. CI takes a
// sample of the points; the exhaustive variant takes every one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/fscodes.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "engine/stub1/tests/convert_fixture.h"
#include "engine/stub1/tests/merge_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/cutpoints.h"

namespace convertcrash_test {

namespace {

using vxconvert::kSectors;
using vxconvert::kStart;
using vxscan::Sh;

class ConvertCrash : public vxcommit::CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("fsck.fat", "mcopy", "sfdisk", "sgdisk", "dd");
  }

  std::string Fresh() {
    std::string image = dir_ / "crash.img";
    EXPECT_EQ(vxconvert::MakeFat16Disk(image, gpt_), "");
    return image;
  }

  // The conversion into FAT32 of one-sector clusters with writes cut
  // after the first `left` of them (-1: none cut); the writes it made.
  size_t Run(const std::string& image, int64_t left) {
    writeLog_.clear();
    ScanForWriting({image}, left);
    CPartition* part = PartAt(kStart);
    EXPECT_TRUE(part);
    JRV_STATUS rc = JRV_E_BAD_PARAMETER;
    if (part) {
      _PARTITION_INFO info{};
      rc = part->GetInfo(&info);
      info.FSType = FS_FAT32;
      info.ClusterSize = 1;
      if (rc == JRV_OK) rc = part->ConvertFileSystem(&info, nullptr);
    }
    if (left < 0) {
      EXPECT_EQ(rc, JRV_OK);
    }
    const size_t writes = writeLog_.size();
    Finish();
    return writes;
  }

  void Judge(const std::string& image) {
    std::string text;
    if (gpt_) {
      EXPECT_TRUE(vxcommit::SgdiskClean(image, &text)) << text;
    } else {
      EXPECT_TRUE(vxcommit::SfdiskClean(image, &text)) << text;
    }
    const auto parts = vxscan::SfdiskDump(image);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].start, kStart);
    EXPECT_EQ(parts[0].size, kSectors);
    const std::vector<uint8_t> boot = vxconvert::BootSector(image);
    ASSERT_EQ(boot.size(), 512u);
    if (!vxconvert::Marked(boot)) {
      EXPECT_EQ(vxmerge::FsckFat(image, kStart, kSectors, &text), 0) << text;
    } else {
      EXPECT_FALSE(vxconvert::SaysFat32(boot)) << "the mark goes with the commit";
    }
    const auto tree = vxmerge::ReadFat(image, kStart);
    for (const auto& [path, data] : vxconvert::Files())
      EXPECT_TRUE(vxmerge::Holds(tree, path, data)) << path;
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
    ASSERT_GT(total, 5u);
    for (int64_t k : vxtest::CutPoints(total, every, {1, total - 2})) {
      SCOPED_TRACE("writes that reached the disk: " + std::to_string(k));
      const std::string image = Fresh();
      Run(image, k);
      ASSERT_NO_FATAL_FAILURE(Judge(image));
      // The user asks for the conversion again and it finishes.
      if (!vxconvert::SaysFat32(vxconvert::BootSector(image))) Run(image, -1);
      const std::vector<uint8_t> boot = vxconvert::BootSector(image);
      EXPECT_TRUE(vxconvert::SaysFat32(boot));
      EXPECT_FALSE(vxconvert::Marked(boot));
      std::string text;
      EXPECT_EQ(vxmerge::FsckFat(image, kStart, kSectors, &text), 0) << text;
      const auto tree = vxmerge::ReadFat(image, kStart);
      for (const auto& [path, data] : vxconvert::Files())
        EXPECT_TRUE(vxmerge::Holds(tree, path, data)) << path;
    }
  }

  bool gpt_ = false;
};

TEST_F(ConvertCrash, ACutAtSampledWritesLeavesOldOrNewAndLosesNoFile) { Points(false); }
TEST_F(ConvertCrash, ACutAtEveryWriteLeavesOldOrNewAndLosesNoFile) { Points(true); }

}  // namespace

}  // namespace convertcrash_test
