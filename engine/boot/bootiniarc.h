// SPDX-License-Identifier: GPL-2.0-or-later
// The ARC paths of boot.ini keys: "multi(0)disk(0)rdisk(R)partition(P)\dir"
// and "scsi(n)disk(D)rdisk(n)partition(P)\dir". Keys come from a file on a
// volume: the literal parts match exactly, numbers are plain decimal
// digits, and nothing is read past the key.
#pragma once
#include <cstdint>
#include <string>

struct ArcPath {
  uint64_t rdisk = 0;  // for an scsi() key, the disk() number
  uint64_t partition = 0;
  bool scsi = false;
  bool hasBackslash = false;
  std::string directory;  // after the first backslash, as it stands
};

// False when the key is in neither form.
bool ParseArcPath(const std::string& key, ArcPath* out);

// The key of a multi() line.
std::string FormatArcPath(uint32_t rdisk, uint32_t partition, const char* directory);
