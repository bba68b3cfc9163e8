// SPDX-License-Identifier: GPL-2.0-or-later
// The removal of the hidden backup partition with its space given to the
// FAT32 partition in front, cut after its writes as a power cut would cut
// it. After each cut the program starts again as a user starts it, and
// then the outside tools judge the disk: sfdisk finds the
// table sound, the data partition starts where it did and is either as it
// was or grown over the hidden one's place, fsck.fat finds its volume
// clean as long as the table says, and its file reads as it did. The user
// then starts the program again and asks again: the hidden partition is
// gone and the data is still whole. CI takes a sample of the cuts; the
// exhaustive variant takes every one.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/actblocks_disk.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "engine/stub1/tests/manager/backupkist_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/cutpoints.h"

namespace backupkist_crash_test {
namespace {

using namespace vxbk;

class BackupKistCrash : public vxcommit::CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("fsck.fat", "mcopy", "mtype", "sfdisk", "sha256sum");
  }

  std::string Fresh() {
    std::string image = dir_ / "crash.img";
    EXPECT_EQ(MakeDisk(image, dir_ / "f.bin", true), "");
    if (digest_.empty()) digest_ = FileDigest(image);
    return image;
  }

  // The removal with its space given away, writes cut after the first
  // `left` (-1: none cut); the writes it made.
  size_t Run(const std::string& image, int64_t left) {
    writeLog_.clear();
    ScanForWriting({image}, left);
    _DELETE_BK_INFO request{};
    request.autoresize = 1;
    const JRV_STATUS rc = man_->DeleteBK(&request, sizeof request);
    if (left < 0) {
      EXPECT_EQ(rc, JRV_OK);
    }
    const size_t writes = writeLog_.size();
    Finish();
    return writes;
  }

  void Judge(const std::string& image) {
    std::string text;
    EXPECT_TRUE(vxcommit::SfdiskClean(image, &text)) << text;
    const auto parts = vxscan::SfdiskDump(image);
    ASSERT_GE(parts.size(), 1u) << vxcommit::Dump(image) << text;
    EXPECT_EQ(parts[0].start, kDataStart);
    EXPECT_TRUE(parts[0].size == kDataSectors || parts[0].size == kGrownSectors) << parts[0].size;
    if (parts.size() > 1) {
      EXPECT_EQ(parts[1].type, "bc");
      EXPECT_EQ(parts[1].start, kBkStart);
      EXPECT_EQ(parts[0].size, kDataSectors);
    }
    EXPECT_EQ(FsckData(image, dir_ / "data.part", parts[0].size, &text), 0) << text;
    EXPECT_EQ(FileDigest(image), digest_);
  }

  void Points(bool every) {
    const size_t total = Run(Fresh(), -1);
    ASSERT_GT(total, 0u);
    for (int64_t k : vxtest::CutPoints(total, every)) {
      SCOPED_TRACE("writes that reached the disk: " + std::to_string(k));
      const std::string image = Fresh();
      Run(image, k);
      // The program starts again, finishing what its restart record says
      // was cut short, and the user asks again.
      StartAgain(image);
      ASSERT_NO_FATAL_FAILURE(Judge(image));
      Run(image, -1);
      ASSERT_NO_FATAL_FAILURE(Judge(image));
      EXPECT_EQ(vxscan::SfdiskDump(image).size(), 1u);
    }
  }

  std::string digest_;
};

TEST_F(BackupKistCrash, ACutAtSampledWritesLosesNoData) { Points(false); }
TEST_F(BackupKistCrash, ACutAtEveryWriteLosesNoData) { Points(true); }

}  // namespace
}  // namespace backupkist_crash_test
