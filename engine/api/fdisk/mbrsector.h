// SPDX-License-Identifier: GPL-2.0-or-later
// Byte layout of an MBR or extended boot record sector. The partition-table
// library forms these sectors (engine/fdisk/mbrrecord.h); the layout lies
// here, below it, so that the disk layer reads an entry by its fields too.
#pragma once
#include <cstdint>

#include "prim/byteorder.h"
#include "prim/tablerecords.h"

namespace FDISK {

inline constexpr uint32_t kMbrSignatureOffset = 440;  // disk signature, MBR only
inline constexpr uint32_t kMbrTableOffset = tablerec::kMbrTableOffset;
inline constexpr uint32_t kMbrBootSignatureOffset = tablerec::kMbrBootSignatureOffset;
inline constexpr uint8_t kEzDriveType = 0x55;

// The entry's record lies in prim, where the volume stand-in below the
// engine reads it too.
using MbrPartitionEntry = tablerec::MbrEntry;

inline MbrPartitionEntry* MbrSlot(uint8_t* sector, uint32_t slot) {
  return tablerec::MbrEntryAt(sector, slot);
}
inline const MbrPartitionEntry* MbrSlot(const uint8_t* sector, uint32_t slot) {
  return tablerec::MbrEntryAt(sector, slot);
}
inline bool HasBootSignature(const uint8_t* sector) { return tablerec::HasBootSignature(sector); }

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
