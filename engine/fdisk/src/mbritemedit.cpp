// SPDX-License-Identifier: GPL-2.0-or-later
// Creating, deleting and retyping MBR partitions through the tree, and
// what may be created in a free block.
#include <cstring>

#include "compat/omvl/omvl_errors.h"
#include "engine/fdisk/src/dltrace.h"
#include "engine/fdisk/src/drivelayout.h"
#include "engine/fdisk/src/mbritem.h"

namespace FDISK {

namespace {

// Given to new primary and logical partitions alike; SetPartitionType can change it afterwards.
constexpr uint8_t kNewPartitionType = 0x04;
// The start and length fields of an MBR entry are 32 bits wide and count sectors, so with 512-byte
// sectors a length stays just under 2 TiB.
constexpr uint64_t kMaxSectors = 0xFFFFFFFFull;

}  // namespace

// The result can lie past the end of the free block; both callers compare it with the space they
// have.
uint64_t CMbrDiskItem::CreationStart(CMbrPartItem* freeItem, uint32_t volumeType,
                                     uint64_t start) const {
  const uint64_t lowest = volumeType == BASIC_VOLUME_EXTENDED ? m_cylinderBytes : m_trackBytes;
  if (start < lowest) start = lowest;
  // A logical partition's boot record lies in front of it, after the
  // partition before it: right behind a partition that ends where the free
  // block starts (on a cylinder boundary) it starts one track later.
  if (!freeItem->IsTopLevel()) {
    const CMbrPartItem* prev = static_cast<const CMbrPartItem*>(freeItem->GetPrev());
    if (prev && start <= prev->End()) start = prev->End() + m_trackBytes;
  }
  return start;
}

void CMbrDiskItem::GetCreateVolume(CMbrPartItem* freeItem, FDISK_GET_CREATE_VOLUME* answer) {
  std::memset(answer, 0, sizeof *answer);
  answer->Basic = 1;
  // Each kind is offered only where creating it would be accepted.
  auto room = [&](uint32_t type) {
    FDISK_GET_CREATE_VOLUME_BASIC range;
    // A refusal also returns FDISK_OK, with MaxSize left at 0, so the status alone does not show
    // that there is room.
    return GetCreateVolume(freeItem, type, &range) == FDISK_OK && range.MaxSize != 0;
  };
  answer->Primary = room(BASIC_VOLUME_PRIMARY) ? 1 : 0;
  answer->Extended = room(BASIC_VOLUME_EXTENDED) ? 1 : 0;
  answer->Logical = room(BASIC_VOLUME_LOGICAL) ? 1 : 0;
}

uint32_t CMbrDiskItem::GetCreateVolume(CMbrPartItem* freeItem, uint32_t volumeType,
                                       FDISK_GET_CREATE_VOLUME_BASIC* answer) {
  // Only an unknown volume type is an error; every later refusal is an answer of zero sizes.
  if (volumeType > BASIC_VOLUME_LOGICAL) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  answer->MinSize = 0;
  answer->MaxSize = 0;
  if (m_faulty || !freeItem->IsFree()) return FDISK_OK;
  // Logical partitions only inside the extended partition, the others
  // only outside it.
  if (freeItem->IsTopLevel() == (volumeType == BASIC_VOLUME_LOGICAL)) return FDISK_OK;
  if (freeItem->IsTopLevel()) {
    MBR_LAYOUT_INFO info;
    GetBasicLayoutInfo(&info);
    if (info.Partitions >= 4) return FDISK_OK;
    if (volumeType == BASIC_VOLUME_EXTENDED && info.Extended) return FDISK_OK;
  }
  uint64_t from = AlignTowardsDiskEnd(freeItem->Start());
  const uint64_t placed = CreationStart(freeItem, volumeType, freeItem->Start());
  // The aligned start can still lie in the reserved first track or on the place of a boot record,
  // so the later of the two positions counts.
  if (from < placed) from = placed;
  const uint64_t to = AlignTowardsDiskStart(freeItem->End());
  if (to <= from || to - from < kMiB) return FDISK_OK;
  if ((from >> m_sectorShift) > kMaxSectors) return FDISK_OK;
  uint64_t span = to - from;
  const uint64_t limit = kMaxSectors << m_sectorShift;
  if (span > limit) span = limit;
  answer->MaxSize = span;
  // The span can be shorter than a cylinder: with 8225280-byte cylinders and 32256-byte tracks, a
  // primary partition in a free block covering just the first cylinder has 8193024 bytes, and both
  // sizes become that.
  answer->MinSize = m_cylinderBytes < span ? m_cylinderBytes : span;
  return FDISK_OK;
}

uint32_t CMbrDiskItem::CreatePartition(CMbrPartItem* freeItem,
                                       const FDISK_CREATE_VOLUME_BASIC* request,
                                       MBR_PART_INFORMATION* created) {
  if (!freeItem || !request || !created || !freeItem->IsFree()) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (const uint32_t status = RefuseFaulty("created")) return status;
  if (const uint32_t status = CheckDriveLayout()) return status;
  MBR_LAYOUT_INFO info;
  GetBasicLayoutInfo(&info);
  const uint32_t type = request->VolumeType;
  const bool topLevel = freeItem->IsTopLevel();
  if (!topLevel) {
    if (type != BASIC_VOLUME_LOGICAL) {
      FDISK_UNIT_ERROR(kMbrItemUnit, 1);
      return FDISK_E_INVALID_PARAMETER;
    }
  } else {
    if (type != BASIC_VOLUME_PRIMARY && type != BASIC_VOLUME_EXTENDED) {
      FDISK_UNIT_ERROR(kMbrItemUnit, 1);
      return FDISK_E_INVALID_PARAMETER;
    }
    if (info.Partitions >= 4) {
      FDISK_UNIT_ERROR(kMbrItemUnit, FDISK_E_TOO_MANY_RETAINED);
      return FDISK_E_TOO_MANY_RETAINED;
    }
    if (type == BASIC_VOLUME_EXTENDED && info.Extended) {
      FDISK_UNIT_ERROR(kMbrItemUnit, FDISK_E_EXTENDED_EXISTS);
      return FDISK_E_EXTENDED_EXISTS;
    }
  }

  // Starts as a copy of the free block's record, so fields not set below keep its values.
  PARTITION_INFORMATION record;
  std::memcpy(&record, &freeItem->Record(), sizeof record);
  const uint64_t freeStart = freeItem->Start();
  const uint64_t freeLength = freeItem->Length();
  uint64_t leading = 0;
  if (request->Offset) {
    const uint64_t wanted = static_cast<uint64_t>(request->Offset);
    // The offset counts from the start of the free block. A sum that would overflow is held at
    // UINT64_MAX, and the position is then aligned down.
    const uint64_t at = AlignTowardsDiskStart(wanted > UINT64_MAX - freeStart ? UINT64_MAX
                                                                             : freeStart + wanted);
    // Aligning down can land before the free block, which counts as no shift.
    uint64_t shift = at > freeStart ? at - freeStart : 0;
    if (shift > freeLength) {
      FDISK_UNIT_ERROR(kMbrItemUnit, 1);
      return FDISK_E_INVALID_PARAMETER;
    }
    // A gap of less than a cylinder is not kept as a free block of its own; the partition starts
    // at the front instead.
    if (shift < m_cylinderBytes) shift = 0;
    leading = shift;
    record.StartingOffset = freeStart + shift;
    record.PartitionLength = freeLength - shift;
  }
  const uint64_t placed = CreationStart(freeItem, type, record.StartingOffset);
  // Raising the start shortens the space by the same amount, so the end stays put. The skipped
  // bytes are not added to leading: a partition at the front of the disk starts one track in, with
  // no free item before it.
  if (record.StartingOffset < placed) {
    const uint64_t raise = placed - record.StartingOffset;
    if (raise >= record.PartitionLength) {
      FDISK_UNIT_ERROR(kMbrItemUnit, 1);
      return FDISK_E_INVALID_PARAMETER;
    }
    record.StartingOffset = placed;
    record.PartitionLength = record.PartitionLength - raise;
  }
  record.PartitionType =
      type == BASIC_VOLUME_EXTENDED ? static_cast<uint8_t>(PARTITION_EXTENDED) : kNewPartitionType;

  // Logical partitions keep slot 0 here, and that is also the Slot reported in created.
  uint32_t slot = 0;
  if (topLevel) {
    if (const uint32_t status = GetFreePrimarySlot(&slot)) return status;
  }

  // A size in bytes takes precedence; SizeMb is used only when Size is 0.
  uint64_t size = request->Size ? static_cast<uint64_t>(request->Size)
                                : static_cast<uint64_t>(request->SizeMb) << 20;
  const uint64_t maxBytes = kMaxSectors << m_sectorShift;
  if (size > maxBytes) size = maxBytes;
  const uint64_t start = record.StartingOffset;
  // The end, not the length, is aligned up. With a start of 32256, a size of 100 MiB and
  // 8225280-byte cylinders, the end moves to cylinder 13 and the length becomes 106896384 bytes.
  uint64_t length = AlignTowardsDiskEnd(start + size) - start;
  if (length > record.PartitionLength) length = record.PartitionLength;
  if (length == 0) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  record.PartitionLength = length;
  record.RewritePartition = 1;
  // Aligning the end can push a size capped above over the 32-bit limit again, so the final start
  // and length are checked once more.
  if ((start >> m_sectorShift) > kMaxSectors || (length >> m_sectorShift) > kMaxSectors) {
    _FDiskTrace("Failed to create MBR partition: [%llx, + %llx) does not fit in 32 bits\n",
                static_cast<unsigned long long>(start), static_cast<unsigned long long>(length));
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }

  const uint64_t end = start + length;
  CMbrPartItem* after = freeItem->NextSibling();
  CItem* parent = freeItem->GetParent();
  // The space behind the partition runs to the next sibling or, without one, to the end of the
  // disk or of the extended partition.
  uint64_t limit = 0;
  if (after)
    limit = after->Start();
  else if (topLevel)
    limit = DiskSize();
  else
    limit = static_cast<CMbrPartItem*>(parent)->End();
  // A remainder of less than a cylinder gets no free item.
  const uint64_t trailing = limit > end && limit - end >= m_cylinderBytes ? limit - end : 0;

  PARTITION_INFORMATION saved;
  std::memcpy(&saved, &freeItem->Record(), sizeof saved);
  const uint32_t savedSlot = freeItem->Slot();
  // Both free items are made before the tree is touched, so running out of memory only has to
  // release them.
  CMbrPartItem* lead = leading ? NewFreeItem(nullptr, freeStart, leading, topLevel) : nullptr;
  CMbrPartItem* trail = trailing ? NewFreeItem(nullptr, end, trailing, topLevel) : nullptr;
  if ((leading && !lead) || (trailing && !trail)) {
    if (lead) lead->Release();
    if (trail) trail->Release();
    FDISK_UNIT_ERROR(kMbrItemUnit, OMVL::OMVL_E_NO_MEMORY);
    return OMVL::OMVL_E_NO_MEMORY;
  }
  // The free item itself becomes the new partition; the leading block is linked in front of it and
  // the trailing one behind it, which keeps the siblings in disk order.
  freeItem->Init(&record, slot, topLevel);
  if (lead) lead->LinkInto(parent, freeItem);
  if (trail) trail->LinkInto(parent, freeItem->GetNext());

  const uint32_t status = WriteDriveLayout();
  // The tree already shows the new partition at this point, so a failed write takes the added
  // blocks out and gives the item its free record and slot back.
  if (status) {
    if (lead) lead->ReleaseAll(false, false);
    if (trail) trail->ReleaseAll(false, false);
    freeItem->Init(&saved, savedSlot, topLevel);
    return status;
  }
  std::memcpy(&created->Partition, &record, sizeof record);
  created->Slot = slot;
  freeItem->ReleaseAll(true, false);
  SetChanged(true);
  return FDISK_OK;
}

uint32_t CMbrDiskItem::DeletePartition(CMbrPartItem* item) {
  if (!item || item->IsFree()) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (const uint32_t status = RefuseFaulty("deleted")) return status;
  if (const uint32_t status = CheckDriveLayout()) return status;
  // An extended partition can be deleted only when nothing but free blocks is left in it.
  for (CMbrPartItem* c = item->FirstChild(); c; c = c->NextSibling()) {
    if (c->IsFree()) continue;
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  CItem* parent = item->GetParent();
  CMbrPartItem* prev = item->PrevSibling();
  CMbrPartItem* next = item->NextSibling();
  const bool prevFree = prev && prev->IsFree();
  const bool nextFree = next && next->IsFree();
  // Copies for undoing the merge; the neighbours' copies are filled only when those neighbours
  // exist.
  PARTITION_INFORMATION savedItem, savedPrev, savedNext;
  std::memcpy(&savedItem, &item->Record(), sizeof savedItem);
  if (prev) std::memcpy(&savedPrev, &prev->Record(), sizeof savedPrev);
  if (next) std::memcpy(&savedNext, &next->Record(), sizeof savedNext);
  // Fetched before anything is unlinked, because the undo path needs it as the position to link
  // back to.
  CItem* afterNext = next ? next->GetNext() : nullptr;

  bool inPlace = false;
  bool nextAbsorbed = false;
  if (nextFree && !prevFree) {
    // The length must be set first, because End() is computed from the start. For an item at 10
    // and a free block from 30 to 40 the length is 30; with the start moved first it would come
    // out as 10.
    next->Record().PartitionLength = next->End() - item->Start();
    next->Record().StartingOffset = item->Start();
    item->Unlink();
  } else if (nextFree && prevFree) {
    // The block in front takes over all three extents: free 0 to 10, item 10 to 30 and free 30 to
    // 40 become one block of length 40.
    prev->Record().PartitionLength = next->End() - prev->Start();
    next->Unlink();
    item->Unlink();
    nextAbsorbed = true;
  } else if (prevFree) {
    prev->Record().PartitionLength = item->End() - prev->Start();
    item->Unlink();
  } else {
    // With no free neighbour the item stays linked and turns into a free block of the same extent.
    item->Record().PartitionType = 0;
    inPlace = true;
  }

  const uint32_t status = WriteDriveLayout();
  if (status) {
    std::memcpy(&item->Record(), &savedItem, sizeof savedItem);
    if (prev) std::memcpy(&prev->Record(), &savedPrev, sizeof savedPrev);
    if (next) std::memcpy(&next->Record(), &savedNext, sizeof savedNext);
    // The following block goes back first, since the item is then linked in front of it.
    if (nextAbsorbed) next->LinkInto(parent, afterNext);
    if (!inPlace) item->LinkInto(parent, next ? static_cast<CItem*>(next) : afterNext);
    return status;
  }
  if (inPlace) parent->SetChanged(true);
  // Items are released only after the write has succeeded; until then the undo path still needs
  // them.
  item->ReleaseAll(true, false);
  if (prevFree) prev->NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
  // An absorbed block is released below rather than reported as changed.
  if (nextFree && !nextAbsorbed) next->NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
  if (nextAbsorbed) next->ReleaseAll(true, false);
  return FDISK_OK;
}

uint32_t CMbrDiskItem::SetPartitionType(CMbrPartItem* item, uint8_t type) {
  if (!item || type == 0 || item->IsFree()) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  // An extended partition holds boot records, any other partition data:
  // switching between the two would lose one or the other.
  if (IsContainerPartition(type) != item->IsExtended()) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (const uint32_t status = RefuseFaulty("retyped")) return status;
  // Works on a fresh read of the layout and edits one entry there, instead of writing the tree
  // back through WriteDriveLayout.
  if (const uint32_t status = ReadLayout()) return status;
  _FDiskTrace("\nOriginal drivelayout...\n");
  TraceLayout(m_layout, m_info.DiskNumber, m_sectorShift);
  PARTITION_INFORMATION* entry =
      GetPartition(m_layout, item->Start(), item->Length(), item->IsTopLevel());
  // The entry must match the item's start and length exactly; if none does, the tree no longer
  // agrees with the disk and nothing is written.
  if (!entry) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (entry->PartitionType == type) return FDISK_OK;
  entry->PartitionType = type;
  // Without this flag the MBR writer would keep the slot's bytes on disk and the new type would be
  // lost.
  entry->RewritePartition = 1;
  const uint32_t status = SetDriveLayoutInt(m_disk, m_mm, &m_info, m_layout);
  if (status) {
    FDISK_UNIT_ERROR(kMbrItemUnit, status);
    return status;
  }
  // The item takes the new type only once the disk has it, so a failed write leaves the tree
  // unchanged.
  item->Record().PartitionType = type;
  item->NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
  return FDISK_OK;
}

}  // namespace FDISK
