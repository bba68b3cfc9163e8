// SPDX-License-Identifier: GPL-2.0-or-later
// Control-code answers and disk set-up that the GPT and MBR items give the
// same way; what differs between the table styles stays with each item.
#pragma once
#include <cstdint>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/fdisk/src/items/item.h"
#include "engine/fdisk/src/layout/dlbuffer.h"

namespace FDISK {

// The item's FDISK_ITEM of infoSize bytes; 122 unless out holds it.
uint32_t PutItemInfo(CItem* item, uint32_t infoSize, void* out, uint32_t outSize,
                     uint32_t* returned);
// One extent of a disk as FDISK_ITEM_EXTENTS.
uint32_t PutOneExtent(void* out, uint32_t outSize, uint32_t* returned, uint64_t start,
                      uint64_t length, uint32_t diskNumber);
// The start sector and disk of a partition as FDISK_START_SECTOR.
uint32_t PutStartSector(void* out, uint32_t outSize, uint32_t* returned, uint64_t startSector,
                        uint32_t diskNumber);
// Sectors of a partition as one piece of the disk (FDISK_SECTOR_MAP).
uint32_t PutSectorMap(const void* in, uint32_t inSize, void* out, uint32_t outSize,
                      uint32_t* returned, uint64_t startSector, uint32_t diskNumber);

// A block over part of the item's disk; the library's bad parameter (and
// no block) when the item is on no disk.
uint32_t CreateExtentRWBlock(CItem* item, uint64_t start, uint64_t length, bool readOnly,
                             CVolumeRWBlock** block);

// Sector shift and track and cylinder sizes in bytes of a disk.
struct DiskGeometry {
  uint8_t sectorShift;
  uint32_t trackBytes;
  uint32_t cylinderBytes;
};
DiskGeometry GeometryOf(const DISK_INFORMATION& info);

// Rewrites the disk as an empty table of another style and lets the
// computer item put a new disk item in place of diskItem (which may end).
// The format is given the table to write in place of an empty one, or
// null.
using FormatDiskFn = uint32_t (*)(CDiskRWBlock*, OMVL::CMemoryManager*, const DISK_INFORMATION*,
                                  const DRIVE_LAYOUT_INFORMATION* table);
uint32_t ConvertDisk(CItem* diskItem, FormatDiskFn format, CDiskRWBlock* disk,
                     const DISK_INFORMATION* info, uint32_t diskIndex, const char* unit,
                     const DRIVE_LAYOUT_INFORMATION* table = nullptr);
// The second half of a conversion: the computer item puts a new disk item,
// built from what the disk now holds, in place of diskItem.
uint32_t ReplaceDiskItem(CItem* diskItem, CDiskRWBlock* disk, uint32_t diskIndex, const char* unit);

// Makes *buffer hold at least needed bytes, dropping its contents when it
// has to grow; the unit names the item in the out-of-memory trace.
template <class T>
uint32_t EnsureBuffer(OMVL::CMemoryManager* mm, T** buffer, uint32_t* size, uint32_t needed,
                      const char* unit) {
  if (*buffer && *size >= needed) return FDISK_OK;
  DlFree(mm, *buffer);
  *size = 0;
  *buffer = static_cast<T*>(mm->Malloc(needed));
  if (!*buffer) {
    FDISK_UNIT_ERROR(unit, 2);
    return FDISK_E_NO_MEMORY;
  }
  *size = needed;
  return FDISK_OK;
}

}  // namespace FDISK
