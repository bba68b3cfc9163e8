// SPDX-License-Identifier: GPL-2.0-or-later
// A GPT partition or free block in the tree and its control codes; the
// table work is done by the disk item.
#include <cstring>

#include "compat/omvl/omvl_errors.h"
#include "engine/fdisk/src/gptitem.h"
#include "engine/fdisk/src/itemanswers.h"
#include "engine/fdisk/src/layoututils.h"

namespace FDISK {

// Answers for one span of a GPT disk, used or free, out of a single copied
// PARTITION_INFORMATION_EX record. IoCtl is the entry for control codes: it finds the owning disk
// item, checks buffer sizes, and either answers from the record or hands resize, grow, create and
// delete to the disk item with itself as the target. It holds a reference to itself while such a
// change runs. The constructor leaves a zero type GUID, so an item counts as free until Init
// copies a record in.
CGptPartItem::CGptPartItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager)
    : CItem(mm, parent, manager), m_error(false) {
  std::memset(&m_record, 0, sizeof m_record);
  m_record.PartitionStyle = PARTITION_STYLE_GPT;
}

// The record is copied whole, so the caller's may go away afterwards. An m_error raised earlier is
// lost, so an item has to be marked after Init.
void CGptPartItem::Init(const PARTITION_INFORMATION_EX* record) {
  std::memcpy(&m_record, record, sizeof m_record);
  m_error = false;
}

bool CGptPartItem::IsFree() const { return IsGuidZero(m_record.Gpt.PartitionType); }

CDiskRWBlock* CGptPartItem::GetDiskRWBlock() {
  CItem* parent = GetParent();
  return parent ? parent->GetDiskRWBlock() : nullptr;
}

uint32_t CGptPartItem::CreateRWBlock(CVolumeRWBlock** block, bool readOnly) {
  // Writing into a partition that shares sectors with another would
  // change both.
  const bool locked =
      (static_cast<uint64_t>(m_record.Gpt.Attributes) & kGptAttributeReadOnly) != 0 || m_error;
  // Either lock wins over a caller that asks for write access: with readOnly false and the
  // attribute bit set, the block is still created read-only.
  return CreateExtentRWBlock(this, Start(), Length(), readOnly || locked, block);
}

uint32_t CGptPartItem::GetInfo(FDISK_ITEM* info) {
  if (!info) return FDISK_E_INVALID_PARAMETER;
  // Clears only the GPT partition part of the info, the same size IoCtl passes to PutItemInfo, so
  // the buffer need not hold a whole FDISK_ITEM.
  std::memset(info, 0, kGptPartItemInfoSize);
  info->Type = FDISK_ITEM_GPT_PARTITION;
  std::memcpy(&info->GptPartition, &m_record, sizeof m_record);
  return FDISK_OK;
}

uint32_t CGptPartItem::IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out,
                             uint32_t outSize, uint32_t* returned) {
  uint32_t local = 0;
  if (!returned) returned = &local;
  *returned = 0;
  CGptDiskItem* disk = Disk();
  // Without a disk item each code is refused, even those the record alone could answer, because
  // the start sector below needs the disk's shift.
  if (!disk || code < FDISK_IOCTL_GET_ITEM_INFO || code > FDISK_IOCTL_MAP_SECTORS)
    return FDISK_E_INVALID_PARAMETER;
  // Bytes to sectors: with a shift of 9, a start of 1048576 becomes sector 2048.
  const uint64_t startSector = Start() >> disk->SectorShift();
  switch (code) {
    case FDISK_IOCTL_GET_ITEM_INFO:
      return PutItemInfo(this, kGptPartItemInfoSize, out, outSize, returned);
    case FDISK_IOCTL_REFRESH:
      ReleaseAll(true, true);
      return FDISK_OK;
    case FDISK_IOCTL_IS_CHANGED:
      return PutU32(out, outSize, returned, IsChanged());
    case FDISK_IOCTL_GET_DISK_NUMBER:
    case FDISK_IOCTL_GET_SECTOR_SIZE:
      return disk->IoCtl(code, in, inSize, out, outSize, returned);
    case FDISK_IOCTL_GET_START_SECTOR:
      return PutStartSector(out, outSize, returned, startSector, disk->DiskNumber());
    case FDISK_IOCTL_GET_RESIZE_LIMITS: {
      if (!out || outSize < sizeof(FDISK_RESIZE_MOVE)) return FDISK_E_INSUFFICIENT_BUFFER;
      // The null request asks for the limits, and the true flag keeps the call from changing
      // anything; RESIZE_MOVE passes false to carry the change out.
      const uint32_t status = disk->ResizeAndMovePartition(
          this, nullptr, true, static_cast<FDISK_RESIZE_MOVE*>(out));
      if (status) {
        FDISK_UNIT_ERROR(kGptItemUnit, status);
        return status;
      }
      *returned = sizeof(FDISK_RESIZE_MOVE);
      return FDISK_OK;
    }
    case FDISK_IOCTL_RESIZE_MOVE: {
      if (!in || inSize < sizeof(FDISK_RESIZE_MOVE)) return FDISK_E_INSUFFICIENT_BUFFER;
      FDISK_RESIZE_MOVE answer;
      // A reference is held in case the disk item drops this item while it changes the tree. After
      // Release the item may be gone, so from there on only locals and the caller's buffers are
      // used.
      AddRef();
      const uint32_t status = disk->ResizeAndMovePartition(
          this, static_cast<const FDISK_RESIZE_MOVE*>(in), false, &answer);
      Release();
      if (status) {
        FDISK_UNIT_ERROR(kGptItemUnit, status);
        return status;
      }
      // The change is already made here, so a missing or short output buffer is no error; it
      // leaves *returned at 0.
      if (out && outSize >= sizeof answer) {
        std::memcpy(out, &answer, sizeof answer);
        *returned = sizeof answer;
      }
      return FDISK_OK;
    }
    case FDISK_IOCTL_CHECK_RESIZE_MOVE: {
      if (!in || inSize < sizeof(FDISK_RESIZE_MOVE) || !out || outSize < sizeof(FDISK_RESIZE_MOVE))
        return FDISK_E_INSUFFICIENT_BUFFER;
      FDISK_RESIZE_MOVE answer;
      const uint32_t status = disk->ResizeAndMovePartition(
          this, static_cast<const FDISK_RESIZE_MOVE*>(in), true, &answer);
      if (status) {
        FDISK_UNIT_ERROR(kGptItemUnit, status);
        return status;
      }
      std::memcpy(out, &answer, sizeof answer);
      *returned = sizeof answer;
      return FDISK_OK;
    }
    case FDISK_IOCTL_GROW: {
      if (!in || inSize < 8) return FDISK_E_INSUFFICIENT_BUFFER;
      AddRef();
      const uint32_t status = disk->GrowPartition(this, le::u64(in));
      Release();
      if (status) FDISK_UNIT_ERROR(kGptItemUnit, status);
      return status;
    }
    case FDISK_IOCTL_GET_CREATE_VOLUME: {
      if (!out || outSize < sizeof(FDISK_GET_CREATE_VOLUME)) return FDISK_E_INSUFFICIENT_BUFFER;
      if (!IsFree()) return OMVL::OMVL_E_BAD_PARAMETER;
      // Offered only where creating would be accepted.
      const uint8_t primary = disk->CanCreatePartition() ? 1 : 0;
      const FDISK_GET_CREATE_VOLUME can = {1, 0, primary, 0, 0, 0};
      std::memcpy(out, &can, sizeof can);
      *returned = sizeof can;
      return FDISK_OK;
    }
    case FDISK_IOCTL_GET_CREATE_VOLUME_BASIC: {
      if (!out || outSize < sizeof(FDISK_GET_CREATE_VOLUME_BASIC))
        return FDISK_E_INSUFFICIENT_BUFFER;
      auto* range = static_cast<FDISK_GET_CREATE_VOLUME_BASIC*>(out);
      // A used entry, a block under 1 MiB or a disk that takes no more partitions gives the range
      // 0 to 0 with success, while GET_CREATE_VOLUME refuses a used entry. A free block of 600 KiB
      // gives 0 and 0, one of 5 MiB gives 1 MiB and 5 MiB if the disk accepts a new partition.
      const bool can = IsFree() && Length() >= kMiB && disk->CanCreatePartition();
      range->MinSize = can ? kMiB : 0;
      range->MaxSize = can ? Length() : 0;
      *returned = sizeof(FDISK_GET_CREATE_VOLUME_BASIC);
      return FDISK_OK;
    }
    case FDISK_IOCTL_CREATE_VOLUME_BASIC: {
      if (!in || inSize < sizeof(FDISK_CREATE_VOLUME_BASIC)) return FDISK_E_INSUFFICIENT_BUFFER;
      if (!IsFree()) {
        FDISK_UNIT_ERROR(kGptItemUnit, 30);
        return FDISK_E_NOT_FREE_BLOCK;
      }
      PARTITION_INFORMATION_EX created;
      AddRef();
      const uint32_t status = disk->CreatePartition(
          this, static_cast<const FDISK_CREATE_VOLUME_BASIC*>(in), &created);
      Release();
      if (status) {
        FDISK_UNIT_ERROR(kGptItemUnit, status);
        return status;
      }
      if (out && outSize >= sizeof created) {
        std::memcpy(out, &created, sizeof created);
        *returned = sizeof created;
      }
      return FDISK_OK;
    }
    case FDISK_IOCTL_CAN_DELETE:
      return PutU32(out, outSize, returned, m_error ? 0 : 1);
    case FDISK_IOCTL_DELETE: {
      AddRef();
      const uint32_t status = disk->DeletePartition(this);
      Release();
      if (status) FDISK_UNIT_ERROR(kGptItemUnit, status);
      return status;
    }
    case FDISK_IOCTL_GET_DISK_EXTENTS:
      return PutOneExtent(out, outSize, returned, Start(), Length(), disk->DiskNumber());
    case FDISK_IOCTL_MAP_SECTORS:
      return PutSectorMap(in, inSize, out, outSize, returned, startSector, disk->DiskNumber());
    default:
      return FDISK_E_INVALID_PARAMETER;
  }
}

}  // namespace FDISK
