// SPDX-License-Identifier: GPL-2.0-or-later
// Loop devices over an image file: found by their backing file, as the
// devices of the image's partitions (through the loop's own partitions or
// a loop over one partition's bytes, the mounted one first), and given the
// image's new table after it was written directly; lsblk and partx judge
// what the kernel and the table say.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "compat/tests/volumes_loopdisk.h"
#include "compat/volumes/loops.h"
#include "compat/volumes/settle.h"
#include "compat/volumes/volumetesthooks.h"
#include "testsupport/tempdir.h"

namespace {

using vxloop::LoopDiskTest;
using vxloop::Sh;
using vxloop::Trim;

// A second loop device over part of the disk's image, detached with the
// test.
class LoopsTest : public LoopDiskTest {
 protected:
  void TearDown() override {
    for (const std::string& t : {mnt_ + "/w"}) Sh("umount '" + t + "' 2>/dev/null");
    if (!window_.empty()) Sh("losetup -d '" + window_ + "'");
    LoopDiskTest::TearDown();
    compat::volumes::testhooks::ClearAll();
  }
  bool AttachWindow(uint64_t offset, uint64_t length) {
    window_ = Trim(Sh("losetup -f --show -o " + std::to_string(offset) + " --sizelimit " +
                      std::to_string(length) + " '" + disk_.image + "'"));
    return window_.rfind("/dev/loop", 0) == 0;
  }
  std::string window_;
  std::string mnt_ = dir_ + "/mnt";
};

constexpr uint64_t kMiB = 1 << 20;

TEST_F(LoopsTest, TheLoopsOfAnImageAndTheDevicesOfItsPartitions) {
  VX_LOOP_DISK(64, "-n 1:2048:+10M -n 2:0:+20M");
  const uint64_t p2 = 2048 * 512 + 10 * kMiB;
  ASSERT_TRUE(AttachWindow(p2, 20 * kMiB));
  // Found through another name of the same file.
  Sh("ln -s '" + disk_.image + "' '" + dir_ + "/other-name.img'");
  const auto loops = compat::volumes::LoopDevicesOver(dir_ + "/other-name.img");
  ASSERT_EQ(loops.size(), 2u);
  for (const auto& l : loops) {
    if (l.device == disk_.device) {
      EXPECT_EQ(l.offset, 0u);
      EXPECT_EQ(l.sizeLimit, 0u);
    } else {
      EXPECT_EQ(l.device, window_);
      EXPECT_EQ(l.offset, p2);
      EXPECT_EQ(l.sizeLimit, 20 * kMiB);
    }
  }
  EXPECT_TRUE(compat::volumes::IsLoopWindow(window_));
  EXPECT_FALSE(compat::volumes::IsLoopWindow(disk_.device));
  EXPECT_FALSE(compat::volumes::IsLoopWindow(disk_.Part(2)));
  EXPECT_TRUE(compat::volumes::LoopDevicesOver(disk_.device).empty());  // a device is no image

  // Both stand for partition 2; the one with a mounted volume comes first.
  EXPECT_EQ(compat::volumes::ImagePartitionDevice(disk_.image, 1), disk_.Part(1));
  std::string target;
  ASSERT_TRUE(disk_.MountExt4(2, dir_, &target));
  EXPECT_EQ(compat::volumes::ImagePartitionDevice(disk_.image, 2), disk_.Part(2));
  Sh("umount '" + target + "'");
  Sh("mkdir -p '" + mnt_ + "/w' && mount '" + window_ + "' '" + mnt_ + "/w'");
  ASSERT_EQ(vxloop::FindMount(window_), mnt_ + "/w");
  EXPECT_EQ(compat::volumes::ImagePartitionDevice(disk_.image, 2), window_);
  EXPECT_EQ(compat::volumes::ImagePartitionDevice(disk_.image, 3), "");
}

TEST_F(LoopsTest, AnImagesNewTableReachesTheLoopOverIt) {
  VX_LOOP_DISK(64, "-n 1:2048:+10M -n 2:0:+10M");
  // The pauses are real (a loaded machine may take a moment to make the
  // new partitions' device nodes) and counted.
  uint64_t waits = 0;
  compat::volumes::testhooks::SetPauseHook([&](uint64_t us) {
    ++waits;
    usleep(static_cast<useconds_t>(us));
  });
  // Written to the image file itself, as the engine writes an image disk.
  Sh("sgdisk -d 2 -n 2:0:+30M -n 3:0:+5M '" + disk_.image + "'");
  // Another program on the machine (udev, a partprobe of every device) may
  // already have made the kernel read the new table; the showing below must
  // then still succeed, so only a stale kernel view is worth noting here.
  if (compat::volumes::KernelTableAgrees(disk_.device)) {
    std::fprintf(stderr, "note: the kernel read the new table before the test asked\n");
  }
  EXPECT_TRUE(compat::volumes::SystemShowsDisk(disk_.image));
  EXPECT_TRUE(compat::volumes::ShowNewTable(disk_.image));
  EXPECT_TRUE(compat::volumes::KernelTableAgrees(disk_.device));
  EXPECT_EQ(Sh("lsblk -rnb -o SIZE '" + disk_.Part(2) + "'"), std::to_string(30 * kMiB) + "\n");

  // A partition in use keeps its place: refused, and not waited for.
  waits = 0;
  std::string target;
  ASSERT_TRUE(disk_.MountExt4(3, dir_, &target));
  Sh("sgdisk -d 3 -n 3:100000:+5M '" + disk_.image + "'");
  EXPECT_FALSE(compat::volumes::ShowNewTable(disk_.image));
  EXPECT_FALSE(compat::volumes::KernelTableAgrees(disk_.device));
  EXPECT_EQ(waits, 0u);
}

TEST(Loops, AnImageNoLoopShowsHasNothingToShowOrWaitFor) {
  const vxtest::TempDir tmp;
  const std::string img = tmp.path() + "/d.img";
  Sh("truncate -s 8M '" + img + "'");
  uint64_t waits = 0;
  compat::volumes::testhooks::SetPauseHook([&](uint64_t) { ++waits; });
  EXPECT_TRUE(compat::volumes::LoopDevicesOver(img).empty());
  EXPECT_FALSE(compat::volumes::SystemShowsDisk(img));
  EXPECT_TRUE(compat::volumes::ShowNewTable(img));
  EXPECT_EQ(compat::volumes::ImagePartitionDevice(img, 1), "");
  EXPECT_EQ(waits, 0u);
  compat::volumes::testhooks::ClearAll();
}

}  // namespace
