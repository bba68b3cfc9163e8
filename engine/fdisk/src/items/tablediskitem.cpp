// SPDX-License-Identifier: GPL-2.0-or-later
// The disk item's part that no table style changes: the disk, its geometry
// and the control codes every style answers alike.
#include "engine/fdisk/src/items/tablediskitem.h"

#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/fdisk/src/items/itemanswers.h"
#include "engine/fdisk/src/items/partwindow.h"

namespace FDISK {

// Holds a disk with its geometry and answers the control codes that all table styles share. IoCtl
// guards the call with a reference and passes it to DiskIoCtl, which hands codes it does not know
// to the style's StyleIoCtl. The geometry is worked out once from the copied disk information. The
// style is kept by reference, so it must outlive the item.
CTableDiskItem::CTableDiskItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager,
                               CDiskRWBlock* disk, uint32_t diskIndex, const DISK_INFORMATION* info,
                               const TableStyle& style)
    : CItem(mm, parent, manager), m_style(style), m_disk(disk), m_diskIndex(diskIndex) {
  std::memcpy(&m_info, info, sizeof m_info);
  const DiskGeometry geometry = GeometryOf(m_info);
  m_sectorShift = geometry.sectorShift;
  m_trackBytes = geometry.trackBytes;
  m_cylinderBytes = geometry.cylinderBytes;
}

uint64_t CTableDiskItem::DiskSize() const {
  // Widened before the shift: 0x800000 sectors of 512 bytes are 4 GiB, one more than 32 bits can
  // hold.
  return static_cast<uint64_t>(m_info.TotalSectors) << m_sectorShift;
}

uint32_t CTableDiskItem::CreateRWBlock(CVolumeRWBlock** block, bool readOnly) {
  return CreatePartRWBlock(m_disk, m_mm, 0, DiskSize(), readOnly, block);
}

uint32_t CTableDiskItem::GetInfo(FDISK_ITEM* info) {
  if (!info) return FDISK_E_INVALID_PARAMETER;
  // Clears InfoSize() bytes, the size of the style's own record, so the buffer must hold that
  // many; fields FillInfo leaves out read as zero.
  std::memset(info, 0, InfoSize());
  FillInfo(info);
  return FDISK_OK;
}

uint32_t CTableDiskItem::CheckCreatedExtent(uint64_t, uint64_t) const { return FDISK_OK; }

uint32_t CTableDiskItem::IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out,
                               uint32_t outSize, uint32_t* returned) {
  uint32_t local = 0;
  // The answer helpers write through returned without a null check, so a local takes its place.
  // Zeroed, it reports no bytes when a code fails early.
  if (!returned) returned = &local;
  *returned = 0;
  // A code may end this item (conversions); it lives until the answer.
  AddRef();
  const uint32_t status = DiskIoCtl(code, in, inSize, out, outSize, returned);
  // This may free the item, which is why the status is already in a local.
  Release();
  return status;
}

uint32_t CTableDiskItem::DiskIoCtl(uint32_t code, const void* in, uint32_t inSize, void* out,
                                   uint32_t outSize, uint32_t* returned) {
  switch (code) {
    case FDISK_IOCTL_GET_ITEM_INFO:
      return PutItemInfo(this, InfoSize(), out, outSize, returned);
    case FDISK_IOCTL_REFRESH:
      // Sends the children off with notification but keeps this item. It has to come before
      // Rebuild, which would otherwise add new children beside the old ones.
      ReleaseAll(true, true);
      return Rebuild();
    case FDISK_IOCTL_IS_CHANGED:
      return PutU32(out, outSize, returned, IsChanged());
    case FDISK_IOCTL_GET_DISK_NUMBER:
      return PutU32(out, outSize, returned, m_info.DiskNumber);
    case FDISK_IOCTL_GET_SECTOR_SIZE:
      return PutU32(out, outSize, returned, m_info.BytesPerSector);
    case FDISK_IOCTL_GET_DISK_EXTENTS:
      return PutOneExtent(out, outSize, returned, 0, DiskSize(), m_info.DiskNumber);
    default:
      return StyleIoCtl(code, in, inSize, out, outSize, returned);
  }
}

}  // namespace FDISK
