// SPDX-License-Identifier: GPL-2.0-or-later
// The NTFS boot code refresh on volumes mkntfs made: cmp shows only bytes
// 84 to 4,135 of the boot region and of the backup boot sector changed,
// ntfsfix -n still finds the volume sound, and a second run writes
// nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/boot/ntfsboot.h"
#include "engine/boot/tests/boot_fixture.h"
#include "engine/platform/omvl/hostservices.h"

namespace ntfsboot_test {

using namespace boottest;

namespace {

constexpr uint64_t kBytes = 16u << 20;

class NtfsBoot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string m = vxtest::FirstMissingTool({"mkntfs", "ntfsfix", "cmp"}); !m.empty())
      VX_MISSING() << m << " missing";
    image_ = dir_ / "ntfs.img";
    ASSERT_EQ(Shell("truncate -s 16M " + Q(image_) + " && mkntfs -F -Q -q -s 512 " + Q(image_)), 0);
    before_ = vxtest::ReadFileBytes(image_);
  }
  // The byte offsets where the image now differs from before.
  std::vector<uint64_t> Changed() {
    const std::vector<uint8_t> now = vxtest::ReadFileBytes(image_);
    std::vector<uint64_t> at;
    for (uint64_t i = 0; i < now.size(); ++i)
      if (now[i] != before_[i]) at.push_back(i);
    return at;
  }
  vxtest::TempDir dir_;
  std::string image_;
  std::vector<uint8_t> before_;
};

TEST_F(NtfsBoot, OnlyTheCodeOfTheBootRegionAndTheBackupSectorChanges) {
  WindowBlock block(image_, 0, kBytes);
  ASSERT_EQ(UpdateNtfsBoot(&block, OMVL_GetMemoryManager(), NTFS_BOOT_CODE_VISTA), 0u);
  EXPECT_EQ(block.writes, 2);
  const uint64_t backup = kBytes - 512;  // mkntfs keeps it in the last sector
  for (uint64_t at : Changed()) {
    const bool inRegion = at >= kNtfsBootCodeAt && at < kNtfsBootCodeAt + kNtfsBootCodeSize;
    const bool inBackup = at >= backup + kNtfsBootCodeAt && at < backup + 512;
    EXPECT_TRUE(inRegion || inBackup) << "byte " << at;
  }
  const std::vector<uint8_t> now = vxtest::ReadFileBytes(image_);
  EXPECT_EQ(std::memcmp(now.data() + kNtfsBootCodeAt, NtfsBootCode, kNtfsBootCodeSize), 0);
  EXPECT_EQ(std::memcmp(now.data(), now.data() + backup, 512), 0) << "backup = boot sector";
  std::string out;
  int st = 0;
  out = Sh("ntfsfix -n " + Q(image_), &st);
  EXPECT_EQ(st, 0) << out;
  // Current code: one read, nothing written.
  WindowBlock again(image_, 0, kBytes);
  ASSERT_EQ(UpdateNtfsBoot(&again, OMVL_GetMemoryManager(), NTFS_BOOT_CODE_DEFAULT), 0u);
  EXPECT_EQ(again.writes, 0);
}

TEST_F(NtfsBoot, ABackupOfAnotherSizeIsLeftAndTheBootRegionUpdated) {
  // The backup sector claims another sector count.
  std::vector<uint8_t> img = vxtest::ReadFileBytes(image_);
  img[kBytes - 512 + 40] ^= 1;
  vxtest::WriteFileBytes(image_, img);
  before_ = img;
  WindowBlock block(image_, 0, kBytes);
  ASSERT_EQ(UpdateNtfsBoot(&block, OMVL_GetMemoryManager(), NTFS_BOOT_CODE_VISTA), 0u);
  EXPECT_EQ(block.writes, 1);
  for (uint64_t at : Changed()) EXPECT_LT(at, kNtfsBootCodeAt + kNtfsBootCodeSize);
}

TEST_F(NtfsBoot, OtherVolumesTypesAndSectorsAreLeftAlone) {
  // A FAT boot sector: read, nothing written.
  const std::string fat = dir_ / "fat.img";
  ASSERT_EQ(Shell("mkfs.fat -C -F 16 " + Q(fat) + " 16384 >/dev/null"), 0);
  WindowBlock fatBlock(fat, 0, kBytes);
  EXPECT_EQ(UpdateNtfsBoot(&fatBlock, OMVL_GetMemoryManager(), NTFS_BOOT_CODE_VISTA), 0u);
  EXPECT_EQ(fatBlock.writes, 0);
  WindowBlock block(image_, 0, kBytes);
  EXPECT_EQ(UpdateNtfsBoot(&block, OMVL_GetMemoryManager(), 2), OMVL::OMVL_E_BAD_PARAMETER);
  WindowBlock big(image_, 0, kBytes, 8192);
  EXPECT_EQ(UpdateNtfsBoot(&big, OMVL_GetMemoryManager(), NTFS_BOOT_CODE_VISTA),
            OMVL::OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(block.writes + big.writes, 0);
  EXPECT_TRUE(Changed().empty());
}

// A cut after each write, then the refresh run again as a user would:
// ntfsfix -n finds the volume sound and only the code bytes changed.
TEST_F(NtfsBoot, ACutAfterEachWriteIsFinishedByTheNextRun) {
  const uint64_t backup = kBytes - 512;
  for (int cutAfter = 0; cutAfter <= 2; ++cutAfter) {
    vxtest::WriteFileBytes(image_, before_);
    WindowBlock cut(image_, 0, kBytes);
    cut.writesLeft = cutAfter;
    UpdateNtfsBoot(&cut, OMVL_GetMemoryManager(), NTFS_BOOT_CODE_VISTA);
    WindowBlock again(image_, 0, kBytes);
    ASSERT_EQ(UpdateNtfsBoot(&again, OMVL_GetMemoryManager(), NTFS_BOOT_CODE_VISTA), 0u);
    int st = 0;
    const std::string out = Sh("ntfsfix -n " + Q(image_), &st);
    EXPECT_EQ(st, 0) << "cut after " << cutAfter << ": " << out;
    for (uint64_t at : Changed())
      EXPECT_TRUE((at >= kNtfsBootCodeAt && at < kNtfsBootCodeAt + kNtfsBootCodeSize) ||
                  (at >= backup + kNtfsBootCodeAt && at < backup + 512))
          << "cut after " << cutAfter << ", byte " << at;
    WindowBlock third(image_, 0, kBytes);
    ASSERT_EQ(UpdateNtfsBoot(&third, OMVL_GetMemoryManager(), NTFS_BOOT_CODE_VISTA), 0u);
    EXPECT_EQ(third.writes, 0);
  }
}

}  // namespace

}  // namespace ntfsboot_test
