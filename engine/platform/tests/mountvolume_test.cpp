// SPDX-License-Identifier: GPL-2.0-or-later
// Re-reading a changed disk, unmounting and mounting single volumes, the
// device and mount path of a partition, mountable file systems and the
// optical-disc entry points; lsblk and findmnt are the judges.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/platform/tests/volumes_fixture.h"
#include "engine/platform/volumes/lockedset.h"
#include "engine/platform/volumes/mountable.h"
#include "engine/platform/volumes/mountcdrom.h"
#include "engine/platform/volumes/mountvolume.h"
#include "mirel/errorcodes.h"

namespace mountvolume_test {

namespace {

using vxloop::FindMount;
using vxloop::Sh;
using vxvol::VolumesTest;

dprms_ Params(uint32_t index) {
  dprms_ p{};
  EXPECT_EQ(GetDPrm_(0x80 + index, &p, 0), 0u);
  return p;
}

TEST_F(VolumesTest, UpdateDiskShowsANewPartitionAndKeepsTheEfiPartitionUnmounted) {
  VX_LOOP_DISK(64, "-n 1:2048:+10M -t 1:ef00 -n 2:0:+20M -t 2:8300");
  std::string efi, data;
  ASSERT_TRUE(disk_.MountExt4(1, dir_, &efi));
  ASSERT_TRUE(disk_.MountExt4(2, dir_, &data));
  Init({disk_.device});
  Sh("sgdisk -n 3:0:+5M '" + disk_.device + "'");
  ASSERT_EQ(Sh("test -b '" + disk_.Part(3) + "'; echo $?"), "1\n");

  const dprms_ p = Params(0);
  BIO_UpdateDisk(&p);
  EXPECT_EQ(Sh("lsblk -rn -o NAME '" + disk_.Part(3) + "'"), disk_.device.substr(5) + "p3\n");
  EXPECT_EQ(FindMount(disk_.Part(2)), data);
  EXPECT_EQ(FindMount(disk_.Part(1)), "");  // an EFI system partition stays unmounted
  EXPECT_EQ(DPrs[0]->descriptor, -1);       // the engine let go of the disk
  const auto lines = Lines();
  EXPECT_TRUE(Traced(lines, "Update disk 0..."));
  EXPECT_FALSE(Traced(lines, "Error ignored."));
  EXPECT_TRUE(Traced(lines, "Finished."));
}

TEST_F(VolumesTest, UpdateDiskOfAnImageOnlyLetsGoOfIt) {
  Init({Image("a.img", 8)});
  ASSERT_GE(DPrs[0]->descriptor, 0);
  const dprms_ p = Params(0);
  BIO_UpdateDisk(&p);
  EXPECT_EQ(DPrs[0]->descriptor, -1);
  EXPECT_FALSE(Traced(Lines(), "Error ignored."));
  dprms_ wrong = p;
  wrong.driveCode = 0x85;
  BIO_UpdateDisk(&wrong);
  EXPECT_TRUE(Traced(Lines(), "Finished. Wrong disk number. Max 1"));
}

TEST(MountApproval, EfiAndAppleBootPartitionsAreRefused) {
  EXPECT_NE(BioDAMountApprovalCallback("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"), 0u);
  EXPECT_NE(BioDAMountApprovalCallback("c12a7328-f81f-11d2-ba4b-00a0c93ec93b"), 0u);
  EXPECT_NE(BioDAMountApprovalCallback("426F6F74-0000-11AA-AA11-00306543ECAC"), 0u);
  EXPECT_EQ(BioDAMountApprovalCallback("48465300-0000-11AA-AA11-00306543ECAC"), 0u);  // HFS+
  EXPECT_EQ(BioDAMountApprovalCallback(""), 0u);
  EXPECT_EQ(BioDAMountApprovalCallback(nullptr), 0u);
}

TEST_F(VolumesTest, UnmountByMountPathAndMountBySystemDriveCode) {
  VX_LOOP_DISK(64, "-n 1:2048:+20M -n 2:0:+20M");
  std::string target;
  ASSERT_TRUE(disk_.MountExt4(2, dir_, &target));
  Init({disk_.device});
  int flags = 7;
  EXPECT_EQ(UmountLinuxPartition(target.c_str(), &flags), 0u);
  EXPECT_EQ(FindMount(disk_.Part(2)), "");
  EXPECT_TRUE(Traced(Lines(), "UmountLinuxPartition \"" + target + "\" 0x7"));
  // Nothing is mounted there any more: that is a failure now.
  EXPECT_EQ(UmountLinuxPartition(target.c_str(), nullptr), JRV_E_CANNOT_UNMOUNT);

  EXPECT_EQ(MountLinuxPartition(0x102), 0u);
  EXPECT_EQ(FindMount(disk_.Part(2)), target);
  EXPECT_EQ(MountLinuxPartition(0x101),
            JRV_E_CANNOT_MOUNT);  // never unmounted here: no place known
  EXPECT_EQ(MountLinuxPartition(0x109), JRV_E_CANNOT_MOUNT);  // no such partition
  EXPECT_EQ(g_traceScope, 0);

  char where[256] = "unchanged";
  PartMount(0x102, where, sizeof where);
  EXPECT_EQ(std::string(where), target);
  std::strcpy(where, "unchanged");
  PartMount(0x101, where, sizeof where);  // not mounted
  EXPECT_STREQ(where, "unchanged");
  PartMount(0x102, where, 4);  // does not fit
  EXPECT_STREQ(where, "unchanged");
}

TEST_F(VolumesTest, UnmountRefusals) {
  Init({Image("a.img", 8)});
  EXPECT_EQ(UmountLinuxPartition("/", nullptr), 0u);  // never unmounted
  EXPECT_EQ(vxloop::Trim(Sh("findmnt -rn -o TARGET -M /")), "/");
  // A folder that is no mount point names no volume.
  EXPECT_EQ(UmountLinuxPartition(dir_.c_str(), nullptr), JRV_E_CANNOT_UNMOUNT);
  EXPECT_EQ(UmountLinuxPartition(nullptr, nullptr), JRV_E_CANNOT_UNMOUNT);
  EXPECT_EQ(UmountLinuxPartition("/proc", nullptr), JRV_E_CANNOT_UNMOUNT);  // not a block device
  EXPECT_TRUE(Traced(Lines(), "Finished. FAIL."));

  bIsSystemFreezed = 1;
  EXPECT_EQ(UmountLinuxPartition(dir_.c_str(), nullptr), JRV_E_CANNOT_UNMOUNT);
  EXPECT_EQ(MountLinuxPartition(0x101), JRV_E_CANNOT_MOUNT);
  EXPECT_EQ(g_traceScope, 0);
  bIsSystemFreezed = 0;
  EXPECT_TRUE(Lines().empty());
}

TEST_F(VolumesTest, PartitionDeviceNames) {
  VX_LOOP_DISK(64, "-n 1:2048:+20M -n 2:0:+20M");
  const std::string img = Image("b.img", 8);
  Init({disk_.device, img});
  struct Case {
    uint32_t sysDrv;
    std::string name;
  } const cases[] = {
      {0x101, disk_.Part(1)},
      {0x102, disk_.Part(2)},
      {0x100, ""},   // a disk with partitions has no name of its own
      {0x107, ""},   // no such partition
      {0x200, img},  // the system sees no partitions on an image file
      {0x201, ""},   // and no partition devices
      {0x300, ""},   // no such disk
      {0x002, ""},
      {0x8100, ""},
  };
  for (const auto& c : cases) {
    char name[64] = "stale";
    PartName(c.sysDrv, name, sizeof name);
    EXPECT_EQ(std::string(name), c.name) << std::hex << c.sysDrv;
  }
  // A name that does not fit is not cut into another device's name.
  char small[8] = "stale";
  PartName(0x101, small, disk_.Part(1).size());
  EXPECT_STREQ(small, "");
  EXPECT_TRUE(Traced(Lines(), "Cannot get BSD name of partition."));
}

TEST(Mountable, KernelFileSystemsByTheEnginesNumbers) {
  InitFSMountable();
  std::ifstream in("/proc/filesystems");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(IsFSMountable(5), text.find("\text4\n") != std::string::npos ? 1 : 0);  // "Linux"
  EXPECT_EQ(IsFSMountable(8), IsFSMountable(5));
  EXPECT_EQ(IsFSMountable(23), text.find("\thfsplus\n") != std::string::npos ? 1 : 0);
  EXPECT_EQ(IsFSMountable(6), 0);   // swap is never mounted
  EXPECT_EQ(IsFSMountable(21), 0);  // nor the driver library's own
  EXPECT_EQ(IsFSMountable(24), 0);
  CloseFSMountable();
  EXPECT_EQ(IsFSMountable(5), 0);
  fsMountable = new std::set<std::string>{"Apple_HFS"};
  EXPECT_EQ(IsFSMountable(23), 1);
  CloseFSMountable();
}

TEST_F(VolumesTest, OpticalEntryPoints) {
  uint32_t number = 77;
  EXPECT_EQ(GetCDROMNumberByMountPath(dir_.c_str(), &number),
            JRV_E_NO_SUCH_CDROM);  // not on a disc
  EXPECT_EQ(GetCDROMNumberByMountPath((dir_ + "/none").c_str(), &number), JRV_E_NO_SUCH_CDROM);
  EXPECT_EQ(number, 77u);
  EXPECT_EQ(EjectCDROM(4000000), 0u);
  EXPECT_EQ(MountCDROMByPath(0, "/x"), JRV_E_NO_SUCH_CDROM);
  EXPECT_EQ(GetCDRomsCount(), 0u);
  EXPECT_EQ(EjectCDROMByPath(nullptr), 0u);
  EXPECT_EQ(GetCDROMpath(1), 0u);
  EXPECT_EQ(GetCDROMDescription(), 0u);
  const auto lines = Lines();
  EXPECT_TRUE(Traced(lines, "GetCDROMNumberByMountPath path: \"" + dir_ + "\""));
  EXPECT_TRUE(Traced(lines, "Can not statfs."));
  EXPECT_TRUE(Traced(lines, "NOTIMPL EjectCDROMByPath path: \"---\""));
  EXPECT_TRUE(Traced(lines, "NOTIMPL GetCDROMDescription(3432)"));
  EXPECT_TRUE(Traced(lines, "GetCDROMcount -> 0"));
}

}  // namespace

}  // namespace mountvolume_test
