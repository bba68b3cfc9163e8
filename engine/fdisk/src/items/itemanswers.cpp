// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/src/items/itemanswers.h"

#include "compat/omvl/services/omvl_errors.h"
#include "engine/fdisk/src/items/computeritem.h"
#include "engine/fdisk/src/items/partwindow.h"
#include "engine/fdisk/src/layout/layoututils.h"

namespace FDISK {

// Writes fixed-size answers into caller buffers, opens windows on a disk and drives the change of
// a disk's table style. The Put functions check the sizes before they write, and set *returned,
// which must not be null here, only on success. A conversion runs in two steps: ConvertDisk has
// the format function rewrite the disk, then ReplaceDiskItem asks the computer item for a new disk
// item. ReplaceDiskItem can also be called alone when the disk already holds its new table.
uint32_t PutItemInfo(CItem* item, uint32_t infoSize, void* out, uint32_t outSize,
                     uint32_t* returned) {
  if (!out || outSize < infoSize) return FDISK_E_INSUFFICIENT_BUFFER;
  // GetInfo is told no size, so infoSize must cover all that the item writes; the check above is
  // the only bound.
  item->GetInfo(static_cast<FDISK_ITEM*>(out));
  *returned = infoSize;
  return FDISK_OK;
}

uint32_t PutOneExtent(void* out, uint32_t outSize, uint32_t* returned, uint64_t start,
                      uint64_t length, uint32_t diskNumber) {
  if (!out || outSize < sizeof(FDISK_ITEM_EXTENTS)) return FDISK_E_INSUFFICIENT_BUFFER;
  auto* e = static_cast<FDISK_ITEM_EXTENTS*>(out);
  e->Count = 1;
  e->Extent[0].Start = start;
  e->Extent[0].Length = length;
  e->Extent[0].DiskNumber = diskNumber;
  *returned = sizeof(FDISK_ITEM_EXTENTS);
  return FDISK_OK;
}

uint32_t PutStartSector(void* out, uint32_t outSize, uint32_t* returned, uint64_t startSector,
                        uint32_t diskNumber) {
  if (!out || outSize < sizeof(FDISK_START_SECTOR)) return FDISK_E_INSUFFICIENT_BUFFER;
  auto* s = static_cast<FDISK_START_SECTOR*>(out);
  s->StartSector = startSector;
  s->DiskNumber = diskNumber;
  *returned = sizeof(FDISK_START_SECTOR);
  return FDISK_OK;
}

uint32_t PutSectorMap(const void* in, uint32_t inSize, void* out, uint32_t outSize,
                      uint32_t* returned, uint64_t startSector, uint32_t diskNumber) {
  // The request is checked before the answer buffer, so a call with both too short gets the
  // invalid parameter status.
  if (!in || inSize < sizeof(FDISK_MAP_SECTORS_REQUEST)) return FDISK_E_INVALID_PARAMETER;
  if (!out || outSize < sizeof(FDISK_SECTOR_MAP)) return FDISK_E_INSUFFICIENT_BUFFER;
  const auto* request = static_cast<const FDISK_MAP_SECTORS_REQUEST*>(in);
  auto* map = static_cast<FDISK_SECTOR_MAP*>(out);
  map->Count = 1;
  map->Piece[0].DiskNumber = diskNumber;
  // The request counts from the start of the partition: sector 10 of one that starts at sector
  // 2048 becomes disk sector 2058.
  map->Piece[0].FirstSector = startSector + request->FirstSector;
  map->Piece[0].Count = request->Count;
  *returned = sizeof(FDISK_SECTOR_MAP);
  return FDISK_OK;
}

uint32_t CreateExtentRWBlock(CItem* item, uint64_t start, uint64_t length, bool readOnly,
                             CVolumeRWBlock** block) {
  CDiskRWBlock* disk = item->GetDiskRWBlock();
  // CItem's own GetDiskRWBlock answers null, so an item class that does not override it ends here,
  // with the caller's pointer cleared.
  if (!disk) {
    if (block) *block = nullptr;
    return OMVL::OMVL_E_BAD_PARAMETER;
  }
  return CreatePartRWBlock(disk, item->MemoryManager(), start, length, readOnly, block);
}

// With 512-byte sectors, 63 sectors per track and 255 tracks per cylinder, a track is 32256 bytes
// and a cylinder 8225280. Both products are kept in 32 bits.
DiskGeometry GeometryOf(const DISK_INFORMATION& info) {
  DiskGeometry g;
  const uint32_t bps = info.BytesPerSector;
  g.sectorShift = static_cast<uint8_t>(SectorShift(bps));
  g.trackBytes = bps * static_cast<uint32_t>(info.SectorsPerTrack);
  g.cylinderBytes = g.trackBytes * static_cast<uint32_t>(info.TracksPerCylinder);
  return g;
}

uint32_t ConvertDisk(CItem* diskItem, FormatDiskFn format, CDiskRWBlock* disk,
                     const DISK_INFORMATION* info, uint32_t diskIndex, const char* unit,
                     const DRIVE_LAYOUT_INFORMATION* table) {
  // Checked before format touches the disk: without a parent nobody could replace the item, and
  // the tree would show a table that is no longer there.
  if (!diskItem->GetParent()) return FDISK_E_INVALID_PARAMETER;
  const uint32_t status = format(disk, diskItem->MemoryManager(), info, table);
  if (status) {
    FDISK_UNIT_ERROR(unit, status);
    return status;
  }
  return ReplaceDiskItem(diskItem, disk, diskIndex, unit);
}

uint32_t ReplaceDiskItem(CItem* diskItem, CDiskRWBlock* disk, uint32_t diskIndex,
                         const char* unit) {
  // The cast is unchecked, so a disk item's parent has to be a CComputerItem.
  auto* computer = static_cast<CComputerItem*>(diskItem->GetParent());
  if (!computer) return FDISK_E_INVALID_PARAMETER;
  const uint32_t status = computer->ChangeDiskType(disk, diskItem, diskIndex);
  // diskItem may have ended in the call above; from here on only the status and the unit name are
  // used.
  if (status) FDISK_UNIT_ERROR(unit, status);
  return status;
}

}  // namespace FDISK
