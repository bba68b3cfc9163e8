// SPDX-License-Identifier: GPL-2.0-or-later
// An MBR partition, extended partition or free block in the tree: its
// record and slot, the extended partition's children, and the codes only
// an MBR entry answers; the other control codes are every partition
// item's, the table work the disk item's.
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/fdisk/src/layout/layoututils.h"
#include "engine/fdisk/src/mbr/mbritem.h"

namespace FDISK {

// The zeroed record has type 0, so a new item counts as a free block until Init() gives it a
// record.
CMbrPartItem::CMbrPartItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager,
                           CMbrDiskItem* disk)
    : CTableRecordItem(mm, parent, manager),
      m_slot(0),
      m_savedSlot(0),
      m_disk(disk),
      m_topLevel(false) {
  std::memset(&m_record, 0, sizeof m_record);
}

// Replaces the whole record and can be used on a live item: MakePartition() turns a free block
// into a partition in place this way. The slot saved by SaveRecord() is left alone.
void CMbrPartItem::Init(const PARTITION_INFORMATION* record, uint32_t slot, bool topLevel) {
  std::memcpy(&m_record, record, sizeof m_record);
  m_slot = slot;
  m_topLevel = topLevel;
}

void CMbrPartItem::SaveRecord() {
  CTableRecordItem::SaveRecord();
  m_savedSlot = m_slot;
}

void CMbrPartItem::RestoreRecord() {
  CTableRecordItem::RestoreRecord();
  m_slot = m_savedSlot;
}

void CMbrPartItem::GetRecordEx(PARTITION_INFORMATION_EX* entry) const {
  std::memset(entry, 0, sizeof *entry);
  TranslatePartitionInfo(&m_record, entry);
}

void CMbrPartItem::FillInfo(FDISK_ITEM* info) const {
  // The level is tested first, so a free block is reported as logical or primary too; only type 0
  // in the copied record tells it apart.
  info->Type = !m_topLevel    ? FDISK_ITEM_MBR_LOGICAL
               : IsExtended() ? FDISK_ITEM_MBR_EXTENDED
                              : FDISK_ITEM_MBR_PRIMARY;
  std::memcpy(&info->MbrPartition.Partition, &m_record, sizeof m_record);
  info->MbrPartition.Slot = m_slot;
}

// Sweeps a cursor through the area, adding a free block for each large enough gap and an item for
// each logical partition. With no used entries the area becomes a single free block, if it is
// large enough.
uint32_t CMbrPartItem::BuildTree(const PARTITION_INFORMATION* entries, uint32_t count) {
  if (!entries && count) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  const uint64_t cylinder = m_disk->CylinderBytes();
  const uint64_t end = End();
  // Skips the track of the first boot record, then rounds up. With cylinders of 100, tracks of 10
  // and a start of 1000, the cursor begins at 1100.
  uint64_t cursor = m_disk->AlignTowardsDiskEnd(Start() + m_disk->TrackBytes());
  auto addFree = [&](uint64_t from, uint64_t to) {
    PARTITION_INFORMATION record;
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
    // The gap must exceed one cylinder: with cylinders of 100 and the cursor at 1100, a start of
    // 1200 adds nothing, 1201 does.
    if (cursor + cylinder < start && !addFree(cursor, start)) {
      FDISK_UNIT_ERROR(kMbrItemUnit, 2);
      return FDISK_E_NO_MEMORY;
    }
    const uint64_t entryEnd =
        m_disk->AlignTowardsDiskEnd(start + static_cast<uint64_t>(e.PartitionLength));
    // Never moves back, so an overlapping or out-of-order entry cannot make used space look free.
    if (entryEnd > cursor) cursor = entryEnd;
    // A link to the next boot record is no partition, but its extent has already moved the cursor,
    // so space inside it is not shown as free.
    if (IsContainerPartition(e.PartitionType)) continue;
    auto* item = CItem::New<CMbrPartItem>(m_mm, this, m_manager, m_disk);
    if (!item) {
      FDISK_UNIT_ERROR(kMbrItemUnit, 2);
      return FDISK_E_NO_MEMORY;
    }
    PARTITION_INFORMATION copy;
    std::memcpy(&copy, &e, sizeof copy);
    copy.RewritePartition = 0;
    item->Init(&copy, 0, false);
  }
  if (cursor + cylinder < end && !addFree(cursor, end)) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 2);
    return FDISK_E_NO_MEMORY;
  }
  SetChanged(false);
  return FDISK_OK;
}

uint32_t CMbrPartItem::Refresh() {
  // Old children go first, otherwise BuildTree() would add a second set beside them.
  ReleaseAll(true, true);
  if (!m_topLevel || !IsExtended()) return FDISK_OK;
  if (const uint32_t status = m_disk->ReadLayout()) return status;
  const DRIVE_LAYOUT_INFORMATION* layout = m_disk->Layout();
  // The first four entries are the MBR's own; without more, no extended boot record was read and
  // no children are built.
  if (layout->PartitionCount <= 4) return FDISK_OK;
  return BuildTree(&layout->Entry(4), layout->PartitionCount - 4);
}

bool CMbrPartItem::CanDelete() {
  if (m_disk->IsLayoutFaulty()) return false;
  if (!m_topLevel || !IsExtended()) return true;
  MBR_LAYOUT_INFO info;
  m_disk->GetBasicLayoutInfo(&info);
  // Free blocks are not counted, so they don't prevent deletion.
  return info.Logical == 0;
}

uint32_t CMbrPartItem::StyleIoCtl(uint32_t code, const void* in, uint32_t inSize, void* out,
                                  uint32_t outSize, uint32_t* returned) {
  switch (code) {
    case FDISK_IOCTL_CAN_SET_TYPE:
      return PutU32(out, outSize, returned, 1);
    case FDISK_IOCTL_SET_TYPE:
      if (!in || inSize < 1) return FDISK_E_INSUFFICIENT_BUFFER;
      // Only the first input byte is used; SetPartitionType() refuses type 0, free blocks and
      // switches between extended and other types.
      return m_disk->SetPartitionType(this, *static_cast<const uint8_t*>(in));
    default:
      return FDISK_E_INVALID_PARAMETER;
  }
}

}  // namespace FDISK
