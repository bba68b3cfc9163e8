// SPDX-License-Identifier: GPL-2.0-or-later
// Byte layout of an MBR or extended boot record sector. The partition-table
// library forms these sectors (engine/fdisk/mbrrecord.h); the layout lies
// here, below it, so that the disk layer reads an entry by its fields too.
#pragma once
#include <cstdint>

#include "prim/byteorder.h"

namespace FDISK {

inline constexpr uint32_t kMbrSignatureOffset = 440;  // disk signature, MBR only
inline constexpr uint32_t kMbrTableOffset = 446;
inline constexpr uint32_t kMbrBootSignatureOffset = 510;  // 0x55, 0xAA
inline constexpr uint8_t kEzDriveType = 0x55;

#pragma pack(push, 1)
struct MbrPartitionEntry {
  uint8_t Status;  // bit 7: bootable
  uint8_t StartChs[3];
  uint8_t Type;
  uint8_t EndChs[3];
  le::U32 RelativeSector;
  le::U32 SectorCount;
};
#pragma pack(pop)
static_assert(sizeof(MbrPartitionEntry) == 16);

inline MbrPartitionEntry* MbrSlot(uint8_t* sector, uint32_t slot) {
  return reinterpret_cast<MbrPartitionEntry*>(sector + kMbrTableOffset + 16 * slot);
}
inline const MbrPartitionEntry* MbrSlot(const uint8_t* sector, uint32_t slot) {
  return reinterpret_cast<const MbrPartitionEntry*>(sector + kMbrTableOffset + 16 * slot);
}
inline bool HasBootSignature(const uint8_t* sector) {
  return sector[kMbrBootSignatureOffset] == 0x55 && sector[kMbrBootSignatureOffset + 1] == 0xAA;
}

// The entry types that link to an extended boot record: the CHS-era type and
// the LBA one. Others that name extended partitions (0x85, Linux's) are not
// followed: their chains are the other system's business.
inline bool IsEbrLinkType(uint8_t type) { return type == 0x05 || type == 0x0F; }

// The sector, relative to the chain's base, that the last link entry of a
// boot sector (sector 0 or an extended boot record, at least 512 bytes)
// names; false when the sector has no boot signature or no link entry.
inline bool LastEbrLink(const uint8_t* sector, uint32_t* relative) {
  if (!HasBootSignature(sector)) return false;
  bool found = false;
  for (uint32_t slot = 0; slot < 4; ++slot) {
    const MbrPartitionEntry* entry = MbrSlot(sector, slot);
    if (!IsEbrLinkType(entry->Type)) continue;
    *relative = entry->RelativeSector;
    found = true;
  }
  return found;
}

}  // namespace FDISK
