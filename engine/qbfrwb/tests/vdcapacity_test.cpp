// SPDX-License-Identifier: GPL-2.0-or-later
// The capacity of a new drive: whole cylinders with room for each
// partition, and for VHD containers the size qemu-img gives a VHD made for
// that many sectors.
#include <gtest/gtest.h>

#include <string>

#include "engine/qbfrwb/src/vdcapacity.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace {

_VIRTUAL_DRIVE_BASIC_INFO Info(uint32_t type, uint32_t flags = 0) {
  _VIRTUAL_DRIVE_BASIC_INFO info{};
  info.containerType = type;
  info.flags = flags;
  return info;
}

TEST(VdCapacity, WholeCylindersWithRoomForEachPartition) {
  struct Case {
    uint64_t parts, logical;
    uint32_t primaries, logicals;
    uint64_t capacity, extended;
  } cases[] = {
      // 16 heads x 63 sectors: 992 cylinders hold the parts, one more for
      // the one primary.
      {1000000, 0, 1, 0, 1000944, 0},
      // Each logical partition adds two cylinders to the target and two of
      // the final geometry to the extended partition.
      {1000000, 400000, 1, 2, 1000944 + 4 * 1008, 400000 + 4 * 1008},
      // More heads for a larger disk: 255 x 63.
      {20000000, 0, 4, 0, (20000000 / 16065 + 4) * 16065, 0},
  };
  const _VIRTUAL_DRIVE_BASIC_INFO flat = Info(VD_CONTAINER_FLAT);
  for (const Case& c : cases) {
    uint64_t capacity = 0;
    uint64_t extended = 0;
    ASSERT_EQ(VDRIVE::GetLocalRWBlockCapacity(&flat, c.parts, c.logical, c.primaries, c.logicals,
                                              &capacity, &extended),
              0u);
    EXPECT_EQ(capacity, c.capacity) << c.parts;
    EXPECT_EQ(extended, c.extended) << c.parts;
  }
}

// A VHD capacity is the virtual size qemu-img gives a VHD created with the
// whole-cylinder capacity, fixed or dynamic.
TEST(VdCapacity, VhdCapacityEqualsQemuVirtualSize) {
  VX_NEED_TOOLS("qemu-img");
  vxtest::TempDir dir;
  const uint64_t partSizes[] = {1000000, 2047 * 1000 + 3, 30000001};
  for (uint64_t parts : partSizes) {
    for (uint32_t flags : {0u, uint32_t{VD_FLAG_PREALLOCATED}}) {
      const _VIRTUAL_DRIVE_BASIC_INFO flat = Info(VD_CONTAINER_FLAT, flags);
      const _VIRTUAL_DRIVE_BASIC_INFO vhd = Info(VD_CONTAINER_VHD, flags);
      uint64_t cylinders = 0, capacity = 0, extended = 0;
      ASSERT_EQ(VDRIVE::GetLocalRWBlockCapacity(&flat, parts, 0, 2, 1, &cylinders, &extended), 0u);
      ASSERT_EQ(VDRIVE::GetLocalRWBlockCapacity(&vhd, parts, 0, 2, 1, &capacity, &extended), 0u);
      EXPECT_GE(capacity, cylinders);
      const std::string image = dir.file("x.vhd");
      std::string command = "qemu-img create -q -f vpc -o subformat=";
      command += flags ? "fixed " : "dynamic ";
      command += image;
      command += ' ';
      command += std::to_string(cylinders * 512);
      command += " && qemu-img info -f vpc ";
      command += image;
      command += " | sed -n 's/.*(\\([0-9]*\\) bytes).*/\\1/p'";
      const std::string size = vxtest::RunShell(command);
      EXPECT_EQ(std::to_string(capacity * 512) + "\n", size) << parts;
    }
  }
}

TEST(VdCapacity, RefusalsAndLimits) {
  const _VIRTUAL_DRIVE_BASIC_INFO vhd = Info(VD_CONTAINER_VHD);
  uint64_t a = 7, b = 7;
  EXPECT_EQ(VDRIVE::GetLocalRWBlockCapacity(nullptr, 100, 0, 1, 0, &a, &b), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(VDRIVE::GetLocalRWBlockCapacity(&vhd, 0, 0, 1, 0, &a, &b), JRV_E_BAD_PARAMETER);
  // Beyond the largest VHD geometry nothing fits.
  EXPECT_EQ(VDRIVE::GetLocalRWBlockCapacity(&vhd, 5000000000ull, 0, 1, 0, &a, &b),
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(a, 7u);
  // Above 267,382,800 sectors the largest geometry is the answer.
  ASSERT_EQ(VDRIVE::GetLocalRWBlockCapacity(&vhd, 300000000, 0, 1, 0, &a, &b), 0u);
  EXPECT_EQ(a, 4245872400u);
  EXPECT_EQ(VDRIVE::GetLocalRWBlockLimits(1, &a, &b), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(VDRIVE::GetLocalRWBlockLimits(VD_CONTAINER_UNKNOWN, &a, &b), 0u);
  ASSERT_EQ(VDRIVE::GetLocalRWBlockLimits(VD_CONTAINER_VHD, &a, &b), 0u);
  EXPECT_GT(b, a);
  EXPECT_STREQ(VDRIVE::FindVendor(VD_CONTAINER_VHDX)->name, "VHDX virtual image");
}

}  // namespace
