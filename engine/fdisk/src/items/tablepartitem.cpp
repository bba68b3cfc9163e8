// SPDX-License-Identifier: GPL-2.0-or-later
// The control codes of a partition item, the same for every table style:
// answers about the item itself here, table work by the disk item.
#include "engine/fdisk/src/items/tablepartitem.h"

#include "compat/omvl/services/omvl_errors.h"
#include "engine/fdisk/src/items/itemanswers.h"
#include "engine/fdisk/src/items/tablediskitem.h"

namespace FDISK {

// Answers the control codes sent to one partition or free block. IoCtl checks the code, finds the
// disk item and holds a reference while PartIoCtl runs. PartIoCtl answers simple queries from the
// item's own extent and flags, and hands growing, creating and deleting to the disk item, which
// rewrites the table and may unlink this very item. Codes without a case go to StyleIoCtl. The
// count behind returned starts at zero.
CTablePartItem::CTablePartItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager)
    : CItem(mm, parent, manager) {}

CDiskRWBlock* CTablePartItem::GetDiskRWBlock() {
  CItem* parent = GetParent();
  // The request climbs parent by parent until an item has a block of its own, so an item out of
  // the tree gets null.
  return parent ? parent->GetDiskRWBlock() : nullptr;
}

uint32_t CTablePartItem::CreateRWBlock(CVolumeRWBlock** block, bool readOnly) {
  // A locked item gets a read-only window even when the caller asked to write.
  return CreateExtentRWBlock(this, Start(), Length(), readOnly || IsLocked(), block);
}

uint32_t CTablePartItem::GetInfo(FDISK_ITEM* info) {
  if (!info) return FDISK_E_INVALID_PARAMETER;
  // The style sets the record's size through InfoSize, and no size is passed in, so the caller's
  // buffer must hold that many bytes. Zeroing first leaves no stale bytes in fields that FillInfo
  // skips.
  std::memset(info, 0, InfoSize());
  FillInfo(info);
  return FDISK_OK;
}

uint32_t CTablePartItem::Refresh() {
  ReleaseAll(true, true);
  return FDISK_OK;
}

uint32_t CTablePartItem::StyleIoCtl(uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t*) {
  return FDISK_E_INVALID_PARAMETER;
}

uint32_t CTablePartItem::IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out,
                               uint32_t outSize, uint32_t* returned) {
  uint32_t local = 0;
  // A null returned is allowed; the count then lands in a local, so the code below can write
  // through the pointer untested.
  if (!returned) returned = &local;
  *returned = 0;
  // TableDisk is asked only while the item has a parent.
  CTableDiskItem* disk = GetParent() ? TableDisk() : nullptr;
  if (!disk || code < FDISK_IOCTL_GET_ITEM_INFO || code > FDISK_IOCTL_MAP_SECTORS)
    return FDISK_E_INVALID_PARAMETER;
  // The item may leave the tree while the disk edits it; it lives until
  // the answer.
  AddRef();
  const uint32_t status = PartIoCtl(disk, code, in, inSize, out, outSize, returned);
  // This may drop the last reference, so nothing after it touches the item; status is a local.
  Release();
  return status;
}

uint32_t CTablePartItem::PartIoCtl(CTableDiskItem* disk, uint32_t code, const void* in,
                                   uint32_t inSize, void* out, uint32_t outSize,
                                   uint32_t* returned) {
  const char* unit = disk->Style().unit;
  // Byte offset to sector number: with a shift of 9, a start of 1048576 becomes sector 2048.
  const uint64_t startSector = Start() >> disk->SectorShift();
  // Failures of the table edits are traced where the code was asked too.
  auto traced = [unit](uint32_t status) {
    if (status) FDISK_UNIT_ERROR(unit, status);
    return status;
  };
  switch (code) {
    case FDISK_IOCTL_GET_ITEM_INFO:
      return PutItemInfo(this, InfoSize(), out, outSize, returned);
    case FDISK_IOCTL_REFRESH:
      return Refresh();
    case FDISK_IOCTL_IS_CHANGED:
      return PutU32(out, outSize, returned, IsChanged());
    case FDISK_IOCTL_GET_DISK_NUMBER:
      return PutU32(out, outSize, returned, disk->DiskNumber());
    case FDISK_IOCTL_GET_SECTOR_SIZE:
      return PutU32(out, outSize, returned, disk->BytesPerSector());
    case FDISK_IOCTL_GET_START_SECTOR:
      return PutStartSector(out, outSize, returned, startSector, disk->DiskNumber());
    case FDISK_IOCTL_GROW:
      if (!in || inSize < 8) return FDISK_E_INSUFFICIENT_BUFFER;
      // The eight input bytes are the whole new length in bytes, not the increase; GrowPartition
      // refuses one below the current length.
      return traced(disk->GrowPartition(this, le::u64(in)));
    case FDISK_IOCTL_GET_CREATE_VOLUME:
      if (!out || outSize < sizeof(FDISK_GET_CREATE_VOLUME)) return FDISK_E_INSUFFICIENT_BUFFER;
      if (!IsFree()) return OMVL::OMVL_E_BAD_PARAMETER;
      disk->GetCreateVolume(this, static_cast<FDISK_GET_CREATE_VOLUME*>(out));
      *returned = sizeof(FDISK_GET_CREATE_VOLUME);
      return FDISK_OK;
    case FDISK_IOCTL_GET_CREATE_VOLUME_BASIC: {
      uint32_t volumeType = BASIC_VOLUME_PRIMARY;
      // Only styles whose range depends on the volume type read the input; for the others it may
      // be null and the primary type is used.
      if (disk->Style().rangeByVolumeType) {
        if (!in || inSize < 4) return FDISK_E_INVALID_PARAMETER;
        volumeType = le::u32(in);
      }
      if (!out || outSize < sizeof(FDISK_GET_CREATE_VOLUME_BASIC))
        return FDISK_E_INSUFFICIENT_BUFFER;
      const uint32_t status =
          disk->GetCreateVolume(this, volumeType, static_cast<FDISK_GET_CREATE_VOLUME_BASIC*>(out));
      if (status) return status;
      *returned = sizeof(FDISK_GET_CREATE_VOLUME_BASIC);
      return FDISK_OK;
    }
    case FDISK_IOCTL_CREATE_VOLUME_BASIC: {
      if (!in || inSize < sizeof(FDISK_CREATE_VOLUME_BASIC)) return FDISK_E_INSUFFICIENT_BUFFER;
      // Tested ahead of CreatePartition, which would answer the same case with
      // FDISK_E_INVALID_PARAMETER.
      if (!IsFree()) {
        FDISK_UNIT_ERROR(unit, 30);
        return FDISK_E_NOT_FREE_BLOCK;
      }
      PARTITION_INFORMATION_EX created;
      const uint32_t status =
          disk->CreatePartition(this, static_cast<const FDISK_CREATE_VOLUME_BASIC*>(in), &created);
      if (status) return traced(status);
      // The table is already written here, so a missing or short output buffer is no failure: the
      // caller gets FDISK_OK with a count of zero.
      if (out && outSize >= sizeof created) {
        std::memcpy(out, &created, sizeof created);
        *returned = sizeof created;
      }
      return FDISK_OK;
    }
    case FDISK_IOCTL_CAN_DELETE:
      return PutU32(out, outSize, returned, CanDelete() ? 1 : 0);
    case FDISK_IOCTL_DELETE:
      return traced(disk->DeletePartition(this));
    case FDISK_IOCTL_GET_DISK_EXTENTS:
      return PutOneExtent(out, outSize, returned, Start(), Length(), disk->DiskNumber());
    case FDISK_IOCTL_MAP_SECTORS:
      return PutSectorMap(in, inSize, out, outSize, returned, startSector, disk->DiskNumber());
    default:
      return StyleIoCtl(code, in, inSize, out, outSize, returned);
  }
}

}  // namespace FDISK
