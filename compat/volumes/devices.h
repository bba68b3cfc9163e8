// SPDX-License-Identifier: GPL-2.0-or-later
// Block devices as the kernel shows them: whole disks, their partitions and
// where those lie.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace compat::volumes {

// A partition the kernel knows of a disk, in 512-byte units as sysfs
// counts them.
struct KernelPartition {
  uint32_t number = 0;
  std::string device;  // "/dev/loop0p2"
  uint64_t start512 = 0;
  uint64_t size512 = 0;
};

// The device number of a block device, or false.
bool BlockDeviceNumber(const std::string& path, dev_t* rdev);

// True when path is a block device that is a partition of a disk.
bool IsPartitionDevice(const std::string& path);

// The partitions the kernel knows of a whole disk, by number; empty for an
// image file or a disk without partitions.
std::vector<KernelPartition> KernelPartitions(const std::string& diskPath);

// The largest name the kernel gives a block device.
inline constexpr size_t kMaxDeviceName = 31;

// True when "/dev/<name>" is a block device; name is a bare device name
// (no '/', at most kMaxDeviceName characters).
bool IsBlockDeviceName(const std::string& name);

}  // namespace compat::volumes
