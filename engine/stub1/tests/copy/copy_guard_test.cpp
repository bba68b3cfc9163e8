// SPDX-License-Identifier: GPL-2.0-or-later
// The guard against copying a virtual disk into the file that holds it, and
// whether a copy between two disks may read and write at once.
#include <gtest/gtest.h>

#include "engine/stub1/model/copyguard.h"
#include "engine/stub1/tests/model_fixture.h"
#include "mirel/errorcodes.h"

namespace {

// A virtual disk whose image file lies on `host`.
class ImageDisk : public CDisk {
 public:
  CPartition* host = nullptr;
  // Answers from the field, so a test places the image on a partition by setting `host`, with no
  // image file needed; null means no partition holds it.
  CPartition* GetPartByVhdSource() override { return host; }
};

class CopyGuard : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    real_ = AddDisk(0);
    host_ = AddPrimary(real_, 0x07, 2048, 4095);
    // Shares the disk with host_ but does not hold the image, which separates a check by partition
    // from one by whole disk.
    other_ = AddPrimary(real_, 0x07, 4096, 8191);
    second_ = AddDisk(2);
    image_ = new ImageDisk;
    image_->SetDiskNumber(1);
    dprms_ p{};
    p.sectors = 1u << 20;
    p.heads = 255;
    p.sectorsPerTrack = 63;
    // Whole cylinders only: 1048576 / 16065 gives 65, so the geometry covers 1044225 sectors and
    // the last 4351 lie beyond it.
    p.cylinders = (1u << 20) / (255 * 63);
    p.blockSize = 512;
    p.flags = DPRM_FLAG_VIRTUAL;
    image_->SetDiskParams(p);
    image_->SetUsableSectors(1, (1u << 20) - 1);
    image_->host = host_;
    // A failure here returns from SetUp with inImage_ still null, and gtest then skips the test
    // body.
    ASSERT_EQ(comp_->InsertDisk(image_), 0u);
    inImage_ = AddPrimary(image_, 0x07, 2048, 8191);
  }

  CDisk* real_ = nullptr;
  CDisk* second_ = nullptr;
  ImageDisk* image_ = nullptr;
  CPartition* host_ = nullptr;
  CPartition* other_ = nullptr;
  CPartition* inImage_ = nullptr;
};

TEST_F(CopyGuard, AVirtualDiskNeverMeetsTheFileThatHoldsIt) {
  struct Case {
    const char* what;
    CBaseObj* source;
    CBaseObj* destination;
    int hot, fileCopy;
    JRV_STATUS expected;
  };
  // The error depends on direction: host into image gives JRV_E_COPY_CONTAINER_TO_ITSELF, image
  // onto host gives JRV_E_COPY_TO_ITSELF. The hot flag lifts the first, while a file copy does not
  // lift the second here. A null on either side leaves nothing to compare and passes.
  const Case cases[] = {
      {"host disk into the image", real_, image_, 0, 0, JRV_E_COPY_CONTAINER_TO_ITSELF},
      {"host partition into the image", host_, image_, 0, 0, JRV_E_COPY_CONTAINER_TO_ITSELF},
      {"host partition into the image's partition", host_, inImage_, 0, 0,
       JRV_E_COPY_CONTAINER_TO_ITSELF},
      {"a hot copy of the host disk reads a snapshot", real_, image_, 1, 0, JRV_OK},
      {"the image onto its host disk", image_, real_, 0, 0, JRV_E_COPY_TO_ITSELF},
      {"the image's partition onto the host", inImage_, host_, 0, 0, JRV_E_COPY_TO_ITSELF},
      {"a file copy onto an unmounted host", inImage_, host_, 0, 1, JRV_E_COPY_TO_ITSELF},
      {"another partition of the host disk", other_, image_, 0, 0, JRV_OK},
      {"the image onto another partition", inImage_, other_, 0, 0, JRV_OK},
      {"two real disks", real_, second_, 0, 0, JRV_OK},
      {"no destination", real_, nullptr, 0, 0, JRV_OK},
      {"no source", nullptr, image_, 0, 0, JRV_OK},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and c.what names the row that failed.
  for (const Case& c : cases)
    EXPECT_EQ(
        CheckCopyVHDToItself(c.source, c.destination,
                             CopyGuardOptions{.hot = c.hot != 0, .fileCopy = c.fileCopy != 0}),
        c.expected)
        << c.what;
}

TEST_F(CopyGuard, OnlyTwoDevicesReadAndWriteAtOnce) {
  EXPECT_EQ(real_->IsAsyncReasonable(real_), 0);
  EXPECT_EQ(real_->IsAsyncReasonable(second_), 1);
  EXPECT_EQ(second_->IsAsyncReasonable(real_), 1);
  // The image lives on the first disk: reading one writes the other.
  EXPECT_EQ(real_->IsAsyncReasonable(image_), 0);
  // Asked from both sides, since the answer must not depend on which disk is the source.
  EXPECT_EQ(image_->IsAsyncReasonable(real_), 0);
  EXPECT_EQ(second_->IsAsyncReasonable(image_), 1);
  // Within one disk: only a real one.
  EXPECT_EQ(real_->IsAsyncReasonable(nullptr), 1);
  // Null is not shorthand for the disk itself: real_ answers 1 for null but 0 when passed its own
  // pointer.
  EXPECT_EQ(image_->IsAsyncReasonable(nullptr), 0);
}

}  // namespace
