// SPDX-License-Identifier: GPL-2.0-or-later
// The answers of the extent codes (275, 276) of volumes that span disks:
// a translated list of disk pieces written as FDISK_ITEM_EXTENTS or
// FDISK_SECTOR_MAP. The lists come from the dynamic-disk and LVM2 volume
// blocks; both have DiskSector, DiskIndex, Sectors and Next.
#pragma once
#include <cstdint>
#include <cstring>

#include "engine/fdisk/fdiskitem.h"
#include "engine/fdisk/src/layout/dlstatus.h"

namespace FDISK {

inline constexpr uint32_t FDISK_E_MORE_ENTRIES = 234;  // the list did not all fit

// Code 275: u32 count of every piece, then {start, length in bytes, disk}
// for those that fit; 234 when some did not.
template <class Entry>
uint32_t PutVolumeExtents(const Entry* list, uint32_t sectorSize, void* out, uint32_t outSize,
                          uint32_t* returned) {
  std::memset(out, 0, sizeof(FDISK_ITEM_EXTENTS));
  auto* extents = static_cast<FDISK_ITEM_EXTENTS*>(out);
  uint32_t count = 0;
  uint32_t written = 4;
  bool cut = false;
  for (const Entry* e = list; e; e = e->Next) {
    ++count;
    if (written + sizeof(FDISK_ITEM_EXTENT) > outSize) {
      cut = true;
      continue;
    }
    FDISK_ITEM_EXTENT piece;
    piece.Start = e->DiskSector * sectorSize;
    piece.Length = static_cast<uint64_t>(e->Sectors) * sectorSize;
    piece.DiskNumber = e->DiskIndex;
    std::memcpy(static_cast<uint8_t*>(out) + written, &piece, sizeof piece);
    written += sizeof piece;
  }
  extents->Count = count;
  *returned = written;
  return cut ? FDISK_E_MORE_ENTRIES : FDISK_OK;
}

// Code 276: u32 count, then {disk, first sector, sectors} while they fit.
template <class Entry>
uint32_t PutVolumePieces(const Entry* list, void* out, uint32_t outSize, uint32_t* returned) {
  std::memset(out, 0, sizeof(FDISK_SECTOR_MAP));
  auto* map = static_cast<FDISK_SECTOR_MAP*>(out);
  uint32_t count = 0;
  uint32_t written = 4;
  for (const Entry* e = list; e; e = e->Next) {
    ++count;
    if (written + sizeof(FDISK_SECTOR_PIECE) > outSize) continue;
    FDISK_SECTOR_PIECE piece;
    piece.DiskNumber = e->DiskIndex;
    piece.FirstSector = e->DiskSector;
    piece.Count = e->Sectors;
    std::memcpy(static_cast<uint8_t*>(out) + written, &piece, sizeof piece);
    written += sizeof piece;
  }
  map->Count = count;
  *returned = written;
  return FDISK_OK;
}

template <class Entry, class MM>
void FreeMapping(Entry* list, MM* mm) {
  while (list) {
    Entry* next = list->Next;
    mm->Free(list);
    list = next;
  }
}

}  // namespace FDISK
