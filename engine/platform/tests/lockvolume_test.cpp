// SPDX-License-Identifier: GPL-2.0-or-later
// Locking partitions and whole disks: the volume goes away and comes back
// (findmnt and mount as the judges), the claim keeps others out, and the
// whole-disk lock is a flock that flock(1) sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "compat/volumes/claims.h"
#include "compat/volumes/mounts.h"
#include "engine/platform/tests/volumes_fixture.h"
#include "engine/platform/volumes/lockedset.h"
#include "engine/platform/volumes/lockvolume.h"
#include "engine/platform/volumes/mountvolume.h"
#include "mirel/errorcodes.h"

namespace lockvolume_test {

namespace {

using vxloop::FindMount;
using vxloop::Sh;
using vxvol::VolumesTest;

TEST_F(VolumesTest, LockUnmountsAndClaimsUnlockMountsBack) {
  VX_LOOP_DISK(64, "-n 1:2048:+20M -n 2:0:+20M");
  std::string target;
  ASSERT_TRUE(disk_.MountExt4(2, dir_, &target));
  Init({disk_.device});
  const std::string part = disk_.Part(2);

  ASSERT_EQ(LockForWrite(part.c_str(), 0), JRV_OK);
  EXPECT_EQ(FindMount(part), "");
  EXPECT_EQ(LockedDisksSet->count(part), 1u);
  // Claimed: nobody mounts it meanwhile.
  int st = 0;
  Sh("mount '" + part + "' '" + target + "'", &st);
  EXPECT_NE(st, 0);
  EXPECT_EQ(FindMount(part), "");
  const auto locked = Lines();
  EXPECT_TRUE(Traced(locked, "LockForWrite:entry arg0=" + part + " arg1=0"));
  EXPECT_TRUE(Traced(locked, "Locked Set: { " + part + " }"));
  EXPECT_TRUE(Traced(locked, "LockForWrite:return arg0=0x0 (success)."));

  Unlock(part.c_str());
  EXPECT_EQ(FindMount(part), target);
  EXPECT_EQ(LockedDisksSet->count(part), 0u);
  EXPECT_FALSE(compat::volumes::IsDeviceClaimed(part));
  EXPECT_FALSE(Traced(Lines(), "Unbalanced unlock detected."));
}

TEST_F(VolumesTest, AnUnmountedPartitionIsClaimedAtOnce) {
  VX_LOOP_DISK(64, "-n 1:2048:+20M -n 2:0:+20M");
  Init({disk_.device});
  const std::string part = disk_.Part(1);
  EXPECT_EQ(LockForRead(part.c_str(), 1), JRV_OK);
  EXPECT_TRUE(compat::volumes::IsDeviceClaimed(part));
  EXPECT_TRUE(waits_.empty());
  const auto lines = Lines();
  EXPECT_TRUE(Traced(lines, "LockForRead " + part));
  EXPECT_TRUE(Traced(lines, "Attempt to umount #0"));
  EXPECT_FALSE(Traced(lines, "Attempt to umount #1"));
  Unlock(part.c_str());
  EXPECT_FALSE(compat::volumes::IsDeviceClaimed(part));
}

TEST_F(VolumesTest, ABusyVolumeIsTriedFiveTimesThreeSecondsApart) {
  VX_LOOP_DISK(64, "-n 1:2048:+20M -n 2:0:+20M");
  std::string target;
  ASSERT_TRUE(disk_.MountExt4(1, dir_, &target));
  Init({disk_.device});
  const int fd = open((target + "/busy").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(LockForWrite(disk_.Part(1).c_str(), 1), JRV_E_RESTART_NEEDED);
  close(fd);
  EXPECT_EQ(waits_, std::vector<uint64_t>(4, 3000000));
  EXPECT_EQ(FindMount(disk_.Part(1)), target);  // left mounted
  EXPECT_EQ(LockedDisksSet->count(disk_.Part(1)), 0u);
  const auto lines = Lines();
  EXPECT_TRUE(Traced(lines, "Attempt to umount #4"));
  EXPECT_FALSE(Traced(lines, "Attempt to umount #5"));
}

// The helper's preferences may set the seconds between the attempts; a
// value that is no count leaves the three seconds.
TEST_F(VolumesTest, TheSecondsBetweenUnmountAttemptsAreAPreference) {
  VX_LOOP_DISK(64, "-n 1:2048:+20M -n 2:0:+20M");
  std::string target;
  ASSERT_TRUE(disk_.MountExt4(1, dir_, &target));
  Init({disk_.device});
  const int fd = open((target + "/busy").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string prefs = dir_ + "/prefs";
  std::filesystem::create_directories(prefs);
  const struct {
    const char* line;
    uint64_t wait;
  } cases[] = {{"unmount_retry_delay = 0", 0},
               {"unmount_retry_delay = 1", 1000000},
               {"unmount_retry_delay = soon", 3000000}};
  ::setenv("VANTRYX_PREFS_DIR", prefs.c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::ofstream(prefs + "/org.vantryx.vantryx.helper.conf") << c.line << "\n";
    waits_.clear();
    EXPECT_EQ(LockForWrite(disk_.Part(1).c_str(), 1), JRV_E_RESTART_NEEDED);
    EXPECT_EQ(waits_, std::vector<uint64_t>(4, c.wait));
  }
  close(fd);
  ::unsetenv("VANTRYX_PREFS_DIR");
  EXPECT_EQ(FindMount(disk_.Part(1)), target);
}

TEST_F(VolumesTest, AClaimRefusedAfterTheUnmountGives0x11044) {
  VX_LOOP_DISK(64, "-n 1:2048:+20M -n 2:0:+20M");
  Init({disk_.device});
  // Another holder keeps the partition exclusively.
  const int other = open(disk_.Part(2).c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(LockForWrite(disk_.Part(2).c_str(), 0), JRV_E_CANNOT_CLAIM);
  close(other);
  EXPECT_EQ(LockedDisksSet->count(disk_.Part(2)), 0u);
  EXPECT_FALSE(compat::volumes::IsDeviceClaimed(disk_.Part(2)));
  EXPECT_TRUE(Traced(Lines(), "Mount partition back."));
}

TEST_F(VolumesTest, AMissingDeviceIsAnErrorAndNotLocked) {
  Init({Image("a.img", 8)});
  const std::string missing = dir_ + "/nodev";
  EXPECT_EQ(LockForWrite(missing.c_str(), 0), JRV_E_NO_SUCH_DISK);
  EXPECT_EQ(LockedDisksSet->count(missing), 0u);
  EXPECT_TRUE(Traced(Lines(), "Device " + missing + " not found."));
  Unlock(missing.c_str());
  EXPECT_TRUE(Traced(Lines(), "Finished. Device \"" + missing + "\" not found."));
  EXPECT_EQ(LockForWrite(nullptr, 0), JRV_E_BAD_PARAMETER);
}

TEST_F(VolumesTest, NotPossibleNowCases) {
  const std::string img = Image("a.img", 8);
  // Before the engine started there is nothing to lock with.
  EXPECT_EQ(LockForWrite(img.c_str(), 0), JRV_E_RESTART_NEEDED);
  Init({img});
  // An image file is not a partition device.
  EXPECT_EQ(LockForWrite(img.c_str(), 0), JRV_E_RESTART_NEEDED);
  bIsSystemFreezed = 1;
  EXPECT_EQ(LockForWrite("/dev/null", 0), JRV_E_RESTART_NEEDED);
  bIsSystemFreezed = 0;
  EXPECT_TRUE(LockedDisksSet->empty());
  EXPECT_EQ(g_traceScope, 0);
}

TEST_F(VolumesTest, UnlockOfAPathNeverLockedMountsItAndSaysSo) {
  VX_LOOP_DISK(64, "-n 1:2048:+20M -n 2:0:+20M");
  std::string target;
  ASSERT_TRUE(disk_.MountExt4(2, dir_, &target));
  Init({disk_.device});
  ASSERT_EQ(UmountLinuxPartition(target.c_str(), nullptr), 0u);
  ASSERT_EQ(FindMount(disk_.Part(2)), "");
  Lines();
  Unlock(disk_.Part(2).c_str());
  EXPECT_EQ(FindMount(disk_.Part(2)), target);
  EXPECT_TRUE(Traced(Lines(), "Unbalanced unlock detected."));
}

TEST_F(VolumesTest, WholeDiskLockIsAnExclusiveFlockOfTheDisksOwnDescriptor) {
  const std::string img = Image("a.img", 8);
  Init({img});
  dprms_ p{};
  ASSERT_EQ(GetDPrm_(0x80, &p, 0), 0u);
  ASSERT_EQ(LockFullDisk(&p), 1);
  EXPECT_EQ(DPrs[0]->wholeDiskLock, 1u);
  EXPECT_EQ(DPrs[0]->openMode, 1u);  // open for the writes that follow
  int st = 0;
  Sh("flock -n -s '" + img + "' true", &st);
  EXPECT_NE(st, 0);
  // While locked, the disk is not re-read.
  const int fd = DPrs[0]->descriptor;
  BIO_UpdateDisk(&p);
  EXPECT_EQ(DPrs[0]->descriptor, fd);
  EXPECT_TRUE(Traced(Lines(), "Finished. Disk \"" + img + "\" is locked."));

  UnlockFullDisk(&p);
  EXPECT_EQ(DPrs[0]->wholeDiskLock, 0u);
  EXPECT_EQ(DPrs[0]->openMode, 0u);
  EXPECT_GE(DPrs[0]->descriptor, 0);
  // An image file that no loop device shows has nothing to settle.
  EXPECT_TRUE(waits_.empty());
  Sh("flock -n -x '" + img + "' true", &st);
  EXPECT_EQ(st, 0);
  UnlockFullDisk(&p);
  EXPECT_TRUE(Traced(Lines(), "Finished. Disk \"" + img + "\" is unlocked already."));

  dprms_ wrong = p;
  wrong.driveCode = 0x81;
  EXPECT_EQ(LockFullDisk(&wrong), 0);
  EXPECT_TRUE(Traced(Lines(), "Wrong disk number. Max 1"));
}

TEST_F(VolumesTest, WholeDiskHeldByAnotherProgramIsNotLocked) {
  const std::string img = Image("a.img", 8);
  Init({img});
  Sh("flock -s '" + img + "' sleep 3 >/dev/null 2>&1 &");
  for (int i = 0; i < 50 && Sh("flock -n -x '" + img + "' true; echo $?") == "0\n"; ++i)
    usleep(20000);
  dprms_ p{};
  ASSERT_EQ(GetDPrm_(0x80, &p, 0), 0u);
  EXPECT_EQ(LockFullDisk(&p), 0);
  EXPECT_EQ(DPrs[0]->wholeDiskLock, 0u);
  // The engine's own access goes on.
  char sector[512];
  EXPECT_EQ(pread(DPrs[0]->descriptor, sector, sizeof sector, 0), 512);
}

// Giving a disk back shows the system the table written while it was
// held: the kernel's partitions follow it (lsblk and partx judge) before
// the engine goes on, without a wait by the clock.
TEST_F(VolumesTest, TheKernelSeesTheNewTableWhenTheWholeDiskIsGivenBack) {
  VX_LOOP_DISK(64, "-n 1:2048:+10M -n 2:0:+10M");
  struct Case {
    const char* name;
    bool image;  // the disk is the image file that the loop device shows
    const char* change;
    uint64_t size2;  // partition 2 after it, MiB
  } const cases[] = {{"block device", false, "-d 2 -n 2:0:+20M -n 3:0:+5M", 20},
                     {"image file", true, "-d 2 -d 3 -n 2:0:+30M -n 3:0:+5M", 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string disk = c.image ? disk_.image : disk_.device;
    Init({disk});
    dprms_ p{};
    ASSERT_EQ(GetDPrm_(0x80, &p, 0), 0u);
    ASSERT_EQ(LockFullDisk(&p), 1);
    int st = 0;
    Sh("sgdisk " + std::string(c.change) + " '" + disk + "' >/dev/null", &st);
    ASSERT_EQ(st, 0);
    const std::string size2 = std::to_string(c.size2 << 20) + "\n";
    ASSERT_NE(Sh("lsblk -rnb -o SIZE '" + disk_.Part(2) + "'"), size2);
    UnlockFullDisk(&p);
    EXPECT_EQ(Sh("lsblk -rnb -o SIZE '" + disk_.Part(2) + "'"), size2);
    EXPECT_EQ(Sh("lsblk -rn -o NAME '" + disk_.Part(3) + "'"), disk_.device.substr(5) + "p3\n");
    EXPECT_TRUE(waits_.empty());
    I86Close();
  }
}

}  // namespace

}  // namespace lockvolume_test
