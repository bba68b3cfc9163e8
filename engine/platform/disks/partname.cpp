// SPDX-License-Identifier: GPL-2.0-or-later
#include <cstring>
#include <string>

#include "compat/disks/diskprops.h"
#include "compat/volumes/devices.h"
#include "compat/volumes/loops.h"
#include "engine/base/guarded.h"
#include "engine/platform/disks/biotrace.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/volumes/mountvolume.h"

namespace {

std::string PartitionDeviceOf(uint32_t SysDrv) {
  const uint32_t high = SysDrv >> 8;
  if (high == 0 || high > 0x80 || high - 1 >= DPrs_Count || !DPrs[high - 1]) return {};
  const std::string& disk = DPrs[high - 1]->mediaPath;
  const uint32_t number = SysDrv & 0xFF;
  dev_t rdev = 0;
  const bool block = compat::volumes::BlockDeviceNumber(disk, &rdev);
  if (number == 0) {
    // The whole disk has a name of its own only while the system sees no
    // partitions on it.
    return block && !compat::volumes::KernelPartitions(disk).empty() ? std::string() : disk;
  }
  // An image file's partitions have devices only where a loop device
  // shows them; a volume mounted through one is in use all the same.
  return block ? compat::disks::PartitionDevice(disk, number)
               : compat::volumes::ImagePartitionDevice(disk, number);
}

}  // namespace

void PartName(uint32_t SysDrv, char* dst, uint32_t len) {
  if (!dst || len == 0) return;
  dst[0] = '\0';
  // Without memory for the name there is no name.
  GuardedVoid([&] {
    const std::string name = PartitionDeviceOf(SysDrv);
    if (name.empty()) return;
    // A cut name would name another device.
    if (name.size() >= len) {
      _BIOTrace("Cannot get BSD name of partition.\n");
      return;
    }
    std::memcpy(dst, name.c_str(), name.size() + 1);
  });
}
