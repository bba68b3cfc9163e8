// SPDX-License-Identifier: GPL-2.0-or-later
// Loop devices over an image file. An image file has no partition devices
// of its own, but the system may show its partitions all the same: through
// a loop device over the whole image with partitions of its own
// ("losetup" and "partx -a"), or a loop device over one partition's bytes
// ("losetup -o START --sizelimit LENGTH"). A volume mounted through either
// is as much in use as one mounted from a disk's own partition device.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace compat::volumes {

struct LoopView {
  std::string device;      // "/dev/loop3"
  uint64_t offset = 0;     // bytes of the image before the device's first
  uint64_t sizeLimit = 0;  // bytes the device shows; 0: up to the image's end
};

// The loop devices whose backing file is the file at imagePath (the same
// file, whatever the name it was attached by). Empty for a block device,
// and where the kernel's list cannot be read. sysBlockDir is normally
// /sys/block.
std::vector<LoopView> LoopDevicesOver(const std::string& imagePath,
                                      const std::string& sysBlockDir = "/sys/block");

// True when the block device at path is a loop device over part of a file
// (an offset or a size limit): it stands for a partition, not a disk.
bool IsLoopWindow(const std::string& path);

// The block devices through which the system reaches the bytes from start
// (bytes) of the image: loop devices that begin there, and partitions of
// loop devices that begin there. Those with a mounted volume come first.
std::vector<std::string> DevicesAtImageOffset(const std::string& imagePath, uint64_t start);

// The device that stands for partition number of the image's partition
// table (as the kernel would number it), or "" when no loop device shows
// it. A mounted one is preferred.
std::string ImagePartitionDevice(const std::string& imagePath, uint32_t number);

}  // namespace compat::volumes
