// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the values of a disk dictionary as the pages take them: numbers
// of any width, flags by their boolean value, texts. A missing key or a
// value of another kind reads as 0 or empty.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/client/diskdictionary.h"

namespace vxapp {

using Disks = std::vector<DiskDictionary>;

double DiskNumber(const DiskDictionary& disk, const char* key);
int32_t DiskInt(const DiskDictionary& disk, const char* key);
bool DiskFlag(const DiskDictionary& disk, const char* key);
std::string DiskText(const DiskDictionary& disk, const char* key);

// The name a person knows the disk by: its model or image file's name, or
// "Disk N" (its engine number, counted from 1) when the daemon knows none.
std::string DiskName(const DiskDictionary& disk);

// The two partitions of a disk as the texts name them: their labels and
// their sizes in bytes.
struct PartitionSizes {
  std::string leftName, rightName;
  double left = 0, right = 0;
  bool operator==(const PartitionSizes&) const = default;
};
PartitionSizes PartitionSizesOf(const DiskDictionary& disk);

}  // namespace vxapp
