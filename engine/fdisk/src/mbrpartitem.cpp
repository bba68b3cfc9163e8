// SPDX-License-Identifier: GPL-2.0-or-later
// An MBR partition, extended partition or free block in the tree and its
// control codes; the table work is done by the disk item.
#include <cstring>

#include "compat/omvl/omvl_errors.h"
#include "engine/fdisk/src/itemanswers.h"
#include "engine/fdisk/src/layoututils.h"
#include "engine/fdisk/src/mbritem.h"

namespace FDISK {

// Keeps one table entry as a copied record and answers control codes for it, while the disk item
// it points to reads and changes the table itself. A new item is empty until Init gives it its
// record, slot and level. IoCtl checks the buffers, hands the work to the disk item and copies
// answers out; its refresh case drops the children and lets BuildTree fill an extended partition
// with logical partitions and free blocks. The grow, create and delete cases hold a reference on
// the item across the disk call.
CMbrPartItem::CMbrPartItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager,
                           CMbrDiskItem* disk)
    : CItem(mm, parent, manager), m_slot(0), m_disk(disk), m_topLevel(false) {
  std::memset(&m_record, 0, sizeof m_record);
}

// The record is copied, so the caller's may go away afterwards. BuildTree passes slot 0 and
// topLevel false for the items it puts below an extended partition.
void CMbrPartItem::Init(const PARTITION_INFORMATION* record, uint32_t slot, bool topLevel) {
  std::memcpy(&m_record, record, sizeof m_record);
  m_slot = slot;
  m_topLevel = topLevel;
}

// The item holds no device access of its own: the request climbs to the parent, and an item
// without a parent answers null.
CDiskRWBlock* CMbrPartItem::GetDiskRWBlock() {
  CItem* parent = GetParent();
  return parent ? parent->GetDiskRWBlock() : nullptr;
}

uint32_t CMbrPartItem::CreateRWBlock(CVolumeRWBlock** block, bool readOnly) {
  return CreateExtentRWBlock(this, Start(), Length(), readOnly, block);
}

uint32_t CMbrPartItem::GetInfo(FDISK_ITEM* info) {
  if (!info) return FDISK_E_INVALID_PARAMETER;
  std::memset(info, 0, kMbrPartItemInfoSize);
  // The level is tested before the type, so a free block made by BuildTree also reports LOGICAL;
  // the zero type in the copied record tells it apart.
  info->Type = !m_topLevel ? FDISK_ITEM_MBR_LOGICAL
               : IsExtended() ? FDISK_ITEM_MBR_EXTENDED
                              : FDISK_ITEM_MBR_PRIMARY;
  std::memcpy(&info->MbrPartition.Partition, &m_record, sizeof m_record);
  info->MbrPartition.Slot = m_slot;
  return FDISK_OK;
}

// Sweeps a cursor, the end of the space accounted for so far, over the entries and makes a free
// block for each wide enough gap before an entry and after the last one. The entries are expected
// in ascending order of start. A null list with count 0 is accepted and can yield a single free
// block.
uint32_t CMbrPartItem::BuildTree(const PARTITION_INFORMATION* entries, uint32_t count) {
  if (!entries && count) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  const uint64_t cylinder = m_disk->CylinderBytes();
  const uint64_t end = End();
  // The first track of the extended partition belongs to its boot record, so free space is counted
  // from behind it.
  uint64_t cursor = m_disk->AlignTowardsDiskEnd(Start() + m_disk->TrackBytes());
  auto addFree = [&](uint64_t from, uint64_t to) {
    PARTITION_INFORMATION record;
    // Zeroing leaves the partition type 0, which marks the record as free space.
    std::memset(&record, 0, sizeof record);
    record.StartingOffset = from;
    record.PartitionLength = to - from;
    auto* item = CItem::New<CMbrPartItem>(m_mm, this, m_manager, m_disk);
    if (!item) return false;
    item->Init(&record, 0, false);
    return true;
  };
  for (uint32_t i = 0; i < count; ++i) {
    const PARTITION_INFORMATION& e = entries[i];
    if (e.PartitionType == 0) continue;
    const uint64_t start = e.StartingOffset;
    // A gap of one cylinder or less gets no block: with a cylinder of 8 and the cursor at 100, a
    // start of 108 adds nothing and 109 adds 100 to 109. Adding to the cursor, not subtracting it
    // from start, avoids a wrap when the cursor is already past start.
    if (cursor + cylinder < start && !addFree(cursor, start)) {
      FDISK_UNIT_ERROR(kMbrItemUnit, 2);
      return FDISK_E_NO_MEMORY;
    }
    const uint64_t entryEnd =
        m_disk->AlignTowardsDiskEnd(start + static_cast<uint64_t>(e.PartitionLength));
    // The cursor never moves back, as an entry may lie inside an extent already passed.
    if (entryEnd > cursor) cursor = entryEnd;
    // A link gets no item but has moved the cursor. With a link at 1000 of length 500, the logical
    // partition at 1063 inside it meets the cursor at 1500 or beyond, so the track before it is
    // not taken for free space.
    if (IsContainerPartition(e.PartitionType)) continue;
    auto* item = CItem::New<CMbrPartItem>(m_mm, this, m_manager, m_disk);
    if (!item) {
      FDISK_UNIT_ERROR(kMbrItemUnit, 2);
      return FDISK_E_NO_MEMORY;
    }
    PARTITION_INFORMATION copy;
    std::memcpy(&copy, &e, sizeof copy);
    // The flag asks the table writer to rewrite a slot; it has no place in an item that mirrors
    // what was read.
    copy.RewritePartition = 0;
    item->Init(&copy, 0, false);
  }
  if (cursor + cylinder < end && !addFree(cursor, end)) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 2);
    return FDISK_E_NO_MEMORY;
  }
  // Filling the tree from the table is no edit, so the item must not report a change afterwards.
  SetChanged(false);
  return FDISK_OK;
}

uint32_t CMbrPartItem::IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out,
                             uint32_t outSize, uint32_t* returned) {
  uint32_t local = 0;
  // Pointing at a local lets the cases below store the size without testing for null.
  if (!returned) returned = &local;
  *returned = 0;
  if (!GetParent() || code < FDISK_IOCTL_GET_ITEM_INFO || code > FDISK_IOCTL_MAP_SECTORS)
    return FDISK_E_INVALID_PARAMETER;
  CMbrDiskItem* disk = m_disk;
  const uint64_t startSector = Start() >> disk->SectorShift();
  switch (code) {
    case FDISK_IOCTL_GET_ITEM_INFO:
      return PutItemInfo(this, kMbrPartItemInfoSize, out, outSize, returned);
    case FDISK_IOCTL_REFRESH: {
      // The children go first, so an item that is not a top-level extended partition ends with
      // none, and BuildTree never adds to old ones.
      ReleaseAll(true, true);
      if (!m_topLevel || !IsExtended()) return FDISK_OK;
      if (const uint32_t status = disk->ReadLayout()) return status;
      const DRIVE_LAYOUT_INFORMATION* layout = disk->Layout();
      // The first four entries are the MBR's own; those from index 4 on come from the boot records
      // inside the extended partition.
      if (layout->PartitionCount <= 4) return FDISK_OK;
      return BuildTree(&layout->Entry(4), layout->PartitionCount - 4);
    }
    case FDISK_IOCTL_IS_CHANGED:
      return PutU32(out, outSize, returned, IsChanged());
    case FDISK_IOCTL_GET_DISK_NUMBER:
      return PutU32(out, outSize, returned, disk->DiskNumber());
    case FDISK_IOCTL_GET_SECTOR_SIZE:
      return PutU32(out, outSize, returned, disk->BytesPerSector());
    case FDISK_IOCTL_GET_START_SECTOR:
      return PutStartSector(out, outSize, returned, startSector, disk->DiskNumber());
    case FDISK_IOCTL_GET_RESIZE_LIMITS: {
      if (!out || outSize < sizeof(FDISK_RESIZE_MOVE)) return FDISK_E_INSUFFICIENT_BUFFER;
      const uint32_t status =
          disk->ResizeAndMovePartition(this, nullptr, true, static_cast<FDISK_RESIZE_MOVE*>(out));
      if (status) return status;
      *returned = sizeof(FDISK_RESIZE_MOVE);
      return FDISK_OK;
    }
    case FDISK_IOCTL_RESIZE_MOVE: {
      if (!in || inSize < sizeof(FDISK_RESIZE_MOVE)) return FDISK_E_INSUFFICIENT_BUFFER;
      // The answer goes to a local because out is optional here. When out is missing or too small
      // the move still counts as done: the result is FDISK_OK with a returned size of 0.
      FDISK_RESIZE_MOVE answer;
      const uint32_t status = disk->ResizeAndMovePartition(
          this, static_cast<const FDISK_RESIZE_MOVE*>(in), false, &answer);
      if (status) return status;
      if (out && outSize >= sizeof answer) {
        std::memcpy(out, &answer, sizeof answer);
        *returned = sizeof answer;
      }
      return FDISK_OK;
    }
    case FDISK_IOCTL_CHECK_RESIZE_MOVE: {
      if (!in || inSize < sizeof(FDISK_RESIZE_MOVE) || !out || outSize < sizeof(FDISK_RESIZE_MOVE))
        return FDISK_E_INSUFFICIENT_BUFFER;
      // Through the local copy, out stays untouched when the check fails, and it may be the same
      // memory as in.
      FDISK_RESIZE_MOVE answer;
      const uint32_t status = disk->ResizeAndMovePartition(
          this, static_cast<const FDISK_RESIZE_MOVE*>(in), true, &answer);
      if (status) return status;
      std::memcpy(out, &answer, sizeof answer);
      *returned = sizeof answer;
      return FDISK_OK;
    }
    case FDISK_IOCTL_GROW: {
      if (!in || inSize < 8) return FDISK_E_INSUFFICIENT_BUFFER;
      // The reference keeps this item alive should the disk item drop it from the tree during the
      // call. After Release no member may be touched, which is why the status sits in a local.
      AddRef();
      const uint32_t status = disk->GrowPartition(this, le::u64(in));
      Release();
      return status;
    }
    case FDISK_IOCTL_CAN_SET_TYPE:
      return PutU32(out, outSize, returned, 1);
    case FDISK_IOCTL_SET_TYPE:
      if (!in || inSize < 1) return FDISK_E_INSUFFICIENT_BUFFER;
      return disk->SetPartitionType(this, *static_cast<const uint8_t*>(in));
    case FDISK_IOCTL_GET_CREATE_VOLUME: {
      if (!out || outSize < sizeof(FDISK_GET_CREATE_VOLUME)) return FDISK_E_INSUFFICIENT_BUFFER;
      if (!IsFree()) return OMVL::OMVL_E_BAD_PARAMETER;
      disk->GetCreateVolume(this, static_cast<FDISK_GET_CREATE_VOLUME*>(out));
      *returned = sizeof(FDISK_GET_CREATE_VOLUME);
      return FDISK_OK;
    }
    case FDISK_IOCTL_GET_CREATE_VOLUME_BASIC: {
      if (!in || inSize < 4) return FDISK_E_INVALID_PARAMETER;
      if (!out || outSize < sizeof(FDISK_GET_CREATE_VOLUME_BASIC))
        return FDISK_E_INSUFFICIENT_BUFFER;
      const uint32_t status = disk->GetCreateVolume(
          this, le::u32(in), static_cast<FDISK_GET_CREATE_VOLUME_BASIC*>(out));
      if (status) return status;
      *returned = sizeof(FDISK_GET_CREATE_VOLUME_BASIC);
      return FDISK_OK;
    }
    case FDISK_IOCTL_CREATE_VOLUME_BASIC: {
      if (!in || inSize < sizeof(FDISK_CREATE_VOLUME_BASIC)) return FDISK_E_INSUFFICIENT_BUFFER;
      if (!IsFree()) return FDISK_E_NOT_FREE_BLOCK;
      MBR_PART_INFORMATION created;
      AddRef();
      const uint32_t status = disk->CreatePartition(
          this, static_cast<const FDISK_CREATE_VOLUME_BASIC*>(in), &created);
      Release();
      if (status) return status;
      // The partition exists by now, so a missing or short out buffer merely skips the description
      // and is no error.
      if (out && outSize >= sizeof(PARTITION_INFORMATION_EX)) {
        auto* ex = static_cast<PARTITION_INFORMATION_EX*>(out);
        std::memset(ex, 0, sizeof *ex);
        TranslatePartitionInfo(&created.Partition, ex);
        *returned = sizeof(PARTITION_INFORMATION_EX);
      }
      return FDISK_OK;
    }
    case FDISK_IOCTL_CAN_DELETE: {
      uint32_t can = 1;
      // An extended partition that still holds logical partitions can't be deleted, since their
      // boot records lie inside it.
      if (m_topLevel && IsExtended()) {
        MBR_LAYOUT_INFO info;
        disk->GetBasicLayoutInfo(&info);
        if (info.Logical) can = 0;
      }
      if (disk->IsLayoutFaulty()) can = 0;
      return PutU32(out, outSize, returned, can);
    }
    case FDISK_IOCTL_DELETE: {
      AddRef();
      const uint32_t status = disk->DeletePartition(this);
      Release();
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
