// SPDX-License-Identifier: GPL-2.0-or-later
// Unmounting, mounting back and claiming the partitions of a loop disk,
// with findmnt, mount and flock as the judges.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "compat/tests/volumes_loopdisk.h"
#include "compat/volumes/claims.h"
#include "compat/volumes/mounts.h"
#include "testsupport/tempdir.h"

namespace {

using compat::volumes::Status;
using vxloop::FindMount;
using vxloop::LoopDiskTest;
using vxloop::Sh;

// Drives unmounting, remounting and claiming on real partitions and asks outside programs whether
// the system agrees. An unmount remembers where and how a device was mounted, and a later mount
// call uses that memory, so the order of calls matters in each test. Claims are tried from other
// processes, through mount and flock, because a lock has to hold against them. The fixture undoes
// mounts and claims when a test ends; the tests of the root file system and of a plain image file
// need no loop disk.
TEST_F(LoopDiskTest, UnmountRemembersThePlaceAndTheOptions) {
  VX_LOOP_DISK(64, "-n 1:2048:+20M -n 2:0:+20M");
  std::string target;
  // These options differ from the defaults, so one lost on the way back shows in the comparison
  // below.
  ASSERT_TRUE(disk_.MountExt4(2, dir_, &target, "ro,noexec,nosuid"));
  const std::string bind = dir_ + "/bind";
  std::filesystem::create_directories(bind);
  // A read-only volume: make the folder for the bind first.
  Sh("mount -o remount,rw '" + target + "' && mkdir -p '" + target +
     "/sub' && mount -o remount,ro '" + target + "'");
  // The bind is a second mount of the same device, rooted at /sub instead of the volume's top.
  // Command output includes errors, so "0\n" also means that mount printed nothing.
  ASSERT_EQ(Sh("mount --bind '" + target + "/sub' '" + bind + "'; echo $?"), "0\n");
  const std::string options = vxloop::MountOptions(target);

  // One call has to take away both the volume and its bind; an empty answer from findmnt means
  // neither is left.
  EXPECT_EQ(compat::volumes::UnmountDevice(disk_.Part(2), false), Status::Ok);
  EXPECT_EQ(FindMount(disk_.Part(2)), "");
  // This call finds nothing to do and must not wipe the remembered places, which the mount below
  // still needs.
  EXPECT_EQ(compat::volumes::UnmountDevice(disk_.Part(2), false), Status::NotMounted);

  EXPECT_EQ(compat::volumes::MountDevice(disk_.Part(2)), Status::Ok);
  EXPECT_EQ(FindMount(disk_.Part(2)), target);
  EXPECT_EQ(vxloop::MountOptions(target), options);
  // The root /sub shows that the bind came back as a bind of that folder and not as a mount of the
  // whole volume.
  EXPECT_EQ(vxloop::Trim(Sh("findmnt -rn -o FSROOT -M '" + bind + "'")), "/sub");
  // Mounted back, nothing is left to mount back.
  EXPECT_EQ(compat::volumes::MountDevice(disk_.Part(2)), Status::Failed);
}

// Unmounting is all or nothing: when one mount of the device refuses, those already taken away are
// put back.
TEST_F(LoopDiskTest, ABusyVolumeStaysMountedEverywhere) {
  VX_LOOP_DISK(64, "-n 1:2048:+20M -n 2:0:+20M");
  std::string target;
  ASSERT_TRUE(disk_.MountExt4(2, dir_, &target));
  const std::string second = dir_ + "/second";
  std::filesystem::create_directories(second);
  ASSERT_EQ(Sh("mount '" + disk_.Part(2) + "' '" + second + "'; echo $?"), "0\n");
  // An open file on the first mount keeps it busy; the second one, later
  // in the table, goes first and must come back.
  const int fd = open((target + "/busy").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(compat::volumes::UnmountDevice(disk_.Part(2), false), Status::Failed);
  // The smaller path goes first to match sort: /mnt2 comes before /second in the same folder.
  EXPECT_EQ(vxloop::Trim(Sh("findmnt -rn -o TARGET -S '" + disk_.Part(2) + "' | sort")),
            std::min(target, second) + "\n" + std::max(target, second));
  // Closed before the teardown, whose umount would fail on a busy volume.
  close(fd);
}

TEST_F(LoopDiskTest, TheRootFileSystemAndNonDevicesAreNeverUnmounted) {
  const std::string root = vxloop::Trim(Sh("findmnt -rn -o SOURCE -M /"));
  // In a container the root may come from something other than a device node, and then there is no
  // device to try.
  if (root.rfind("/dev/", 0) == 0) {
    EXPECT_EQ(compat::volumes::UnmountDevice(root, true), Status::Failed);
    EXPECT_EQ(vxloop::Trim(Sh("findmnt -rn -o TARGET -M /")), "/");
  }
  // A folder and a character device must give Failed, not NotMounted, which is kept for real
  // devices that are not in use.
  EXPECT_EQ(compat::volumes::UnmountDevice(dir_, false), Status::Failed);
  EXPECT_EQ(compat::volumes::UnmountDevice("/dev/null", false), Status::Failed);
  EXPECT_EQ(compat::volumes::MountDevice(dir_ + "/none"), Status::Failed);
}

TEST_F(LoopDiskTest, AClaimedPartitionCannotBeMountedByOthers) {
  VX_LOOP_DISK(64, "-n 1:2048:+20M -n 2:0:+20M");
  // Formatted directly because MountExt4 would also mount it, and a mounted partition cannot be
  // claimed.
  ASSERT_EQ(Sh("mkfs.ext4 -q -F '" + disk_.Part(1) + "'; echo $?"), "0\n");
  const std::string target = dir_ + "/m";
  std::filesystem::create_directories(target);

  EXPECT_EQ(compat::volumes::ClaimDevice(disk_.Part(1)), Status::Ok);
  EXPECT_TRUE(compat::volumes::IsDeviceClaimed(disk_.Part(1)));
  int st = 0;
  Sh("mount '" + disk_.Part(1) + "' '" + target + "'", &st);
  EXPECT_NE(st, 0);
  EXPECT_EQ(FindMount(disk_.Part(1)), "");
  // Plain reads still work.
  Sh("dd if='" + disk_.Part(1) + "' of=/dev/null bs=4096 count=1 status=none", &st);
  EXPECT_EQ(st, 0);

  EXPECT_EQ(compat::volumes::UnclaimDevice(disk_.Part(1)), Status::Ok);
  EXPECT_FALSE(compat::volumes::IsDeviceClaimed(disk_.Part(1)));
  // The same command that failed above now works, so it was the claim that stopped it and not the
  // volume or the folder.
  Sh("mount '" + disk_.Part(1) + "' '" + target + "'", &st);
  EXPECT_EQ(st, 0);
  // A mounted partition cannot be claimed.
  EXPECT_EQ(compat::volumes::ClaimDevice(disk_.Part(1)), Status::Exclusive);
  // A refused claim must leave no record behind, or the device would look held by this process.
  EXPECT_FALSE(compat::volumes::IsDeviceClaimed(disk_.Part(1)));
}

// A mounted partition refuses a claim of its own, but the disk that contains it can still be
// claimed, because that claim is a lock on the device node.
TEST_F(LoopDiskTest, AWholeDiskIsClaimedByFlockEvenWithAMountedPartition) {
  VX_LOOP_DISK(64, "-n 1:2048:+20M -n 2:0:+20M");
  std::string target;
  ASSERT_TRUE(disk_.MountExt4(2, dir_, &target));
  EXPECT_EQ(compat::volumes::ClaimDevice(disk_.device), Status::Ok);
  int st = 0;
  // A shared request without waiting fails only against an exclusive lock, so this shows which
  // kind the claim takes.
  Sh("flock -n -s '" + disk_.device + "' true", &st);
  EXPECT_NE(st, 0);
  EXPECT_EQ(compat::volumes::UnclaimDevice(disk_.device), Status::Ok);
  // An exclusive request succeeds only when no lock of either kind is left.
  Sh("flock -n -x '" + disk_.device + "' true", &st);
  EXPECT_EQ(st, 0);
}

TEST(Claims, AnImageHeldByAnotherProgramIsExclusive) {
  const vxtest::TempDir tmp;
  const std::string& dir = tmp.path();
  const std::string img = dir + "/d.img";
  Sh("truncate -s 1M '" + img + "'");
  // Another program holds a shared lock, as the system's device manager
  // does while it probes.
  Sh("flock -s '" + img + "' sleep 3 >/dev/null 2>&1 &");
  // The background program needs a moment to get its lock. While an exclusive try still succeeds
  // it has not, so this polls up to 50 times, 20 ms apart: about one second of pauses within the
  // three seconds it holds on.
  for (int i = 0; i < 50 && Sh("flock -n -x '" + img + "' true; echo $?") == "0\n"; ++i)
    usleep(20000);
  EXPECT_EQ(compat::volumes::ClaimDevice(img), Status::Exclusive);
  EXPECT_FALSE(compat::volumes::IsDeviceClaimed(img));

  // A descriptor's own shared lock turns exclusive and back; refused, it
  // keeps its shared lock.
  const int fd = open(img.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The other program's shared lock still stands, so an exclusive one is refused at once instead
  // of waited for.
  EXPECT_FALSE(compat::volumes::LockDescriptorExclusive(fd));
  int st = 0;
  Sh("flock -n -x '" + img + "' true", &st);
  EXPECT_NE(st, 0);
  close(fd);
  Sh("flock -x '" + img + "' true");  // waits for the other program
  const int own = open(img.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_TRUE(compat::volumes::LockDescriptorExclusive(own));
  Sh("flock -n -s '" + img + "' true", &st);
  EXPECT_NE(st, 0);
  EXPECT_TRUE(compat::volumes::UnlockDescriptor(own));
  Sh("flock -n -x '" + img + "' true", &st);
  // The descriptor is still open here, so it is the unlock and not a close that freed the file.
  EXPECT_EQ(st, 0);
  close(own);
  // A file that does not exist is a failure, not a sign that somebody else holds it.
  EXPECT_EQ(compat::volumes::ClaimDevice(dir + "/missing.img"), Status::Failed);
}

TEST_F(LoopDiskTest, AWholeDiskComesBackWithoutTheRefusedPartitions) {
  VX_LOOP_DISK(64, "-n 1:2048:+20M -n 2:0:+20M");
  std::string t1, t2;
  ASSERT_TRUE(disk_.MountExt4(1, dir_, &t1));
  ASSERT_TRUE(disk_.MountExt4(2, dir_, &t2));
  EXPECT_EQ(compat::volumes::UnmountDisk(disk_.device, false), Status::Ok);
  EXPECT_EQ(FindMount(disk_.Part(1)), "");
  EXPECT_EQ(FindMount(disk_.Part(2)), "");
  EXPECT_EQ(compat::volumes::UnmountDisk(disk_.device, false), Status::NotMounted);
  const std::string refused = disk_.Part(1);
  // The callback is asked about a partition and false leaves it unmounted. Such a refusal is the
  // caller's choice, so the result is still Ok.
  EXPECT_EQ(
      compat::volumes::MountDisk(disk_.device, [&](const std::string& d) { return d != refused; }),
      Status::Ok);
  EXPECT_EQ(FindMount(disk_.Part(1)), "");
  EXPECT_EQ(FindMount(disk_.Part(2)), t2);
  EXPECT_EQ(compat::volumes::DeviceMountedAt(t2), disk_.Part(2));
  EXPECT_EQ(compat::volumes::MountPointOf(disk_.Part(2)), t2);
  // MountSourceOf accepts a path inside the volume, while DeviceMountedAt below wants the mount
  // point itself. The folder lost+found is there because mkfs.ext4 makes it.
  EXPECT_EQ(compat::volumes::MountSourceOf(t2 + "/lost+found"), disk_.Part(2));
  EXPECT_EQ(compat::volumes::DeviceMountedAt(t2 + "/lost+found"), "");
  EXPECT_EQ(compat::volumes::MountPointOf(disk_.Part(1)), "");
}

}  // namespace
