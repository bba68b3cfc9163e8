// SPDX-License-Identifier: GPL-2.0-or-later
// The kernel's table of this process's mounts (/proc/self/mountinfo): which
// file systems are mounted where, from which device, with which options.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace compat::volumes {

struct MountEntry {
  uint32_t id = 0;
  uint32_t parent = 0;
  dev_t dev = 0;     // the file system's device number
  std::string root;  // the folder of the file system that is mounted
  std::string mountPoint;
  std::string mountOptions;  // of this mount (ro, nosuid, relatime...)
  std::string fsType;
  std::string source;        // the device or name it was mounted from
  std::string superOptions;  // of the file system itself
};

// One line of the table; false when it does not have the table's shape.
bool ParseMountInfoLine(const std::string& line, MountEntry* entry);

// Undoes the octal escapes (\040 for a blank...) of a field.
std::string UnescapeMountField(const std::string& field);

// The whole table, in the kernel's order (a mount after the one it lies
// on). An unreadable table gives an empty list.
std::vector<MountEntry> ReadMountInfo(const std::string& path = "/proc/self/mountinfo");

// True when the mount's file system lives on the block device rdev: the
// kernel's own file systems carry the device's number, those served by a
// program (FUSE) name the device as their source.
bool MountIsOnDevice(const MountEntry& entry, dev_t rdev);

// Mount flags and file-system data that would mount the entry again with
// the options it has now.
void MountArguments(const MountEntry& entry, unsigned long* flags, std::string* data);

}  // namespace compat::volumes
