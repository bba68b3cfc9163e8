// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/bootcode.h"

#include <cstring>

#include "engine/api/fdisk/fdiskstatus.h"

namespace FDISK {

namespace {
// The end of what an MBR defines; a larger sector's bytes behind it are
// the code's.
constexpr uint32_t kMbrBytes = kMbrBootSignatureOffset + 2;
}  // namespace

void KeepDiskTable(uint8_t* sector, const uint8_t* current) {
  std::memcpy(sector + kMbrSignatureOffset, current + kMbrSignatureOffset,
              kMbrBytes - kMbrSignatureOffset);
}

void TakeBootArea(uint8_t* sector, const uint8_t* from) {
  std::memcpy(sector, from, kMbrTableOffset);
}

uint32_t WriteBootSector(CSectorDevice& disk, const uint8_t* sector) {
  return disk.WriteSectors(0, 1, sector);
}

uint32_t WriteBootTrack(CSectorDevice& disk, uint64_t first, uint32_t count, uint8_t* bytes,
                        const uint8_t* current) {
  if (first == 0 && count) {
    if (!current) return FDISK_E_INVALID_PARAMETER;
    KeepDiskTable(bytes, current);
  }
  return disk.WriteSectors(first, count, bytes);
}

}  // namespace FDISK
