// SPDX-License-Identifier: GPL-2.0-or-later
// What the kernel tells about a disk: removable or not, model and serial
// number, and where a partition device lies on its disk.
#pragma once
#include <cstdint>
#include <string>

namespace compat::disks {

struct DiskProps {
  bool removable = false;
  std::string model = "Unknown";
  std::string serial = "Unknown";
};

// The disk's sysfs folder when path is a block device, else "" (an image
// file has none).
std::string SysfsDirOf(const std::string& path);

// Properties of the disk at path. A disk that names no model takes the
// name of its file as its model (an image file, the file a loop device
// reads), or else the name of its device node ("vda").
DiskProps ReadDiskProps(const std::string& path);

// Properties read from a sysfs disk folder (the device's "removable",
// "device/vendor", "device/model", "device/serial" or "device/vpd_pg80",
// and a loop device's "loop/backing_file"); devicePath is the disk's node,
// named when nothing else names the disk (none: "Unknown").
DiskProps ReadDiskPropsFrom(const std::string& sysDir, const std::string& devicePath = {});

// True when partPath is a partition device of the whole disk diskPath; then
// its first sector and length in 512-byte units, as the kernel counts them.
bool PartitionOfDisk(const std::string& partPath, const std::string& diskPath, uint64_t* start512,
                     uint64_t* count512);

// The device of partition number of the whole disk diskPath ("/dev/sda2",
// "/dev/nvme0n1p2"), or "" when there is none (an image file has none).
std::string PartitionDevice(const std::string& diskPath, uint32_t number);

}  // namespace compat::disks
