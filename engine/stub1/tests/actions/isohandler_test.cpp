// SPDX-License-Identifier: GPL-2.0-or-later
// The ISO extraction action through stubAct: its block refused when null
// or short; nothing touched while writing is off or a step is only
// recorded; a file taken out of an image made by xorriso on the host when
// the step is applied, and an apply that fails when the image lacks it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/actblocks_iso.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/files.h"

namespace isohandler_test {

namespace {

constexpr uint32_t kExtract = static_cast<uint32_t>(ActCode::extractISO);
constexpr uint32_t kApply = static_cast<uint32_t>(ActCode::applyStep);

class IsoHandler : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped()) return;
    VX_NEED_TOOLS("xorriso", "cmp");
    src_ = dir_ / "src";
    std::filesystem::create_directories(src_ + "/boot");
    vxtest::WriteFileBytes(src_ + "/boot/bcd", std::string(3000, 'b'));
    image_ = dir_ / "image.iso";
    int st = 0;
    vxtest::RunShell("xorriso -as mkisofs -R -quiet -o " + vxtest::ShellQuote(image_) + " " +
                         vxtest::ShellQuote(src_) + " 2>&1",
                     &st);
    ASSERT_EQ(st, 0);
    target_ = dir_ / "out/bcd";
    std::memset(&info_, 0, sizeof info_);
    std::strncpy(info_.isoPath, image_.c_str(), sizeof info_.isoPath - 1);
    std::strncpy(info_.targetPath, target_.c_str(), sizeof info_.targetPath - 1);
    std::strncpy(info_.sourcePath, "/boot/bcd", sizeof info_.sourcePath - 1);
  }
  bool Extracted() {
    int st = 0;
    vxtest::RunShell("cmp " + vxtest::ShellQuote(src_ + "/boot/bcd") + " " +
                         vxtest::ShellQuote(target_) + " 2>&1",
                     &st);
    return st == 0;
  }

  vxtest::TempDir dir_;
  std::string src_, image_, target_;
  _ISO_EXTRACT_INFO info_{};
};

TEST_F(IsoHandler, NullAndShortBlocksAreRefused) {
  ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  EXPECT_EQ(stubAct(0, kExtract, nullptr, sizeof info_),
            static_cast<uint32_t>(JRV_E_BAD_PARAMETER));
  EXPECT_EQ(stubAct(0, kExtract, &info_, sizeof info_ - 1),
            static_cast<uint32_t>(JRV_E_PARAM_TOO_SMALL));
  EXPECT_FALSE(std::filesystem::exists(target_));
}

// Outside an applied step the engine does not write: the action answers
// and touches nothing.
TEST_F(IsoHandler, WithoutWritingNothingIsTouched) {
  ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  ASSERT_EQ(stubAct(0, kExtract, &info_, sizeof info_), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out"));
}

TEST_F(IsoHandler, AStepAskingForAFileTheImageLacksFails) {
  ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  const uint64_t step = OpenStep();
  std::strncpy(info_.sourcePath, "/boot/none", sizeof info_.sourcePath - 1);
  ASSERT_EQ(stubAct(step, kExtract, &info_, sizeof info_), 0u);
  EXPECT_EQ(stubAct(step, kApply, nullptr, 0), static_cast<uint32_t>(JRV_E_READ_FILE));
  EXPECT_FALSE(std::filesystem::exists(target_));
}

TEST_F(IsoHandler, AStepRecordsItAndItsApplyExtracts) {
  ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  const uint64_t step = OpenStep();
  ASSERT_NE(step, 0u);
  ASSERT_EQ(stubAct(step, kExtract, &info_, sizeof info_), 0u);
  EXPECT_FALSE(std::filesystem::exists(target_));
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  EXPECT_TRUE(Extracted());
}

// The target on a partition's volume, named by handle and identifier as
// a host names it inside a step: the file lands in the FAT volume of the
// demo disk's EFI partition, which mtools reads back and fsck.fat finds
// clean.
TEST_F(IsoHandler, AFileGoesOntoAPartitionsVolume) {
  VX_NEED_TOOLS("mcopy", "fsck.fat", "dd");
  const std::string demo = dir_ / "demo.img";
  ASSERT_EQ(vxstub::CopyDemoDisk(demo), "");
  ASSERT_EQ(Start(demo), 0u);
  const uint64_t step = OpenStep();
  const uint64_t efi = PartAt(Disk(0, step), vxscan::kDemoEfi, step);
  ASSERT_NE(efi, 0u);
  info_.targetPartition = efi;
  const ObjID_tag id = IdOf(efi, step);
  std::memcpy(&info_.targetPartitionId, &id, sizeof id);
  std::memset(info_.targetPath, 0, sizeof info_.targetPath);
  std::strncpy(info_.targetPath, "/iso/boot/bcd", sizeof info_.targetPath - 1);
  ASSERT_EQ(stubAct(step, kExtract, &info_, sizeof info_), 0u);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  stubDone();
  const std::string back = dir_ / "back", volume = dir_ / "efi.img";
  int st = 0;
  const std::string out = vxtest::RunShell(
      "export MTOOLS_SKIP_CHECK=1; mcopy -n -i " + vxtest::ShellQuote(demo + "@@1M") +
          " ::/iso/boot/bcd " + vxtest::ShellQuote(back) + " && cmp " +
          vxtest::ShellQuote(src_ + "/boot/bcd") + " " + vxtest::ShellQuote(back) +
          " && dd if=" + vxtest::ShellQuote(demo) + " of=" + vxtest::ShellQuote(volume) +
          " bs=1M skip=1 count=40 status=none && fsck.fat -n " + vxtest::ShellQuote(volume) +
          " 2>&1",
      &st);
  EXPECT_EQ(st, 0) << out;
}

}  // namespace

}  // namespace isohandler_test
