// SPDX-License-Identifier: GPL-2.0-or-later
// Telling the kernel about a rewritten table of a loop disk, with lsblk
// and partx as the judges of what the kernel and the table say.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "compat/tests/volumes_loopdisk.h"
#include "compat/volumes/reread.h"
#include "testsupport/tempdir.h"

namespace {

using vxloop::LoopDiskTest;
using vxloop::Sh;

// "NR START SECTORS" lines, as the kernel has the partitions now.
std::string KernelView(const std::string& device) {
  return Sh("lsblk -rnb -o TYPE,NAME,START,SIZE '" + device +
            "' | awk '$1 == \"part\" { sub(/.*p/, \"\", $2); print $2, $3, $4 / 512 }' | sort -n");
}

// The same, as the table on the disk says.
std::string TableView(const std::string& device) {
  std::string out;
  std::istringstream in(Sh("partx --show -g -o NR,START,SECTORS '" + device + "'"));
  for (std::string nr, start, sectors; in >> nr >> start >> sectors;)
    out += nr + " " + start + " " + sectors + "\n";
  return out;
}

TEST_F(LoopDiskTest, NewMovedResizedAndRemovedPartitionsReachTheKernel) {
  VX_LOOP_DISK(64, "-n 1:2048:+10M -n 2:0:+10M -n 3:0:+10M");
  const std::string dev = disk_.device;
  ASSERT_EQ(KernelView(dev), TableView(dev));

  // sgdisk writes through the loop device; the kernel's view stays old (a
  // kernel without table readers cannot re-read it itself).
  Sh("sgdisk -n 4:0:+5M '" + dev + "'");
  ASSERT_NE(KernelView(dev), TableView(dev));
  EXPECT_EQ(compat::volumes::RereadPartitions(dev), compat::volumes::Status::Ok);
  EXPECT_EQ(KernelView(dev), TableView(dev));
  EXPECT_EQ(Sh("lsblk -rn -o NAME '" + disk_.Part(4) + "'"), dev.substr(5) + "p4\n");

  // Shrink 1, move 2, grow 3 into the space 2 left, drop 4.
  Sh("sgdisk -d 1 -d 2 -d 3 -d 4 -n 1:2048:+6M -n 2:14336:+8M -n 3:32768:+20M '" + dev + "'");
  ASSERT_NE(KernelView(dev), TableView(dev));
  EXPECT_EQ(compat::volumes::RereadPartitions(dev), compat::volumes::Status::Ok);
  EXPECT_EQ(KernelView(dev), TableView(dev));
  EXPECT_EQ(compat::volumes::RereadPartitions(dev),
            compat::volumes::Status::Ok);  // nothing left to do
}

TEST_F(LoopDiskTest, APartitionInUseIsNotRemovedAndTheRestIsDone) {
  VX_LOOP_DISK(64, "-n 1:2048:+10M -n 2:0:+10M");
  std::string target;
  ASSERT_TRUE(disk_.MountExt4(2, dir_, &target));
  Sh("sgdisk -d 2 -n 3:43008:+5M '" + disk_.device + "'");
  EXPECT_EQ(compat::volumes::RereadPartitions(disk_.device), compat::volumes::Status::Failed);
  const std::string view = KernelView(disk_.device);
  EXPECT_NE(view.find("\n2 "), std::string::npos) << view;  // still there, still mounted
  EXPECT_NE(view.find("\n3 "), std::string::npos) << view;
  EXPECT_EQ(vxloop::FindMount(disk_.Part(2)), target);
}

TEST(Reread, AnImageFileHasNothingToDo) {
  const vxtest::TempDir tmp;
  const std::string& dir = tmp.path();
  const std::string img = dir + "/d.img";
  Sh("truncate -s 8M '" + img + "'");
  EXPECT_EQ(compat::volumes::RereadPartitions(img), compat::volumes::Status::Ok);
}

}  // namespace
