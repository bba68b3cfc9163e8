// SPDX-License-Identifier: GPL-2.0-or-later
// Creating and deleting partitions through the tree, for every table
// style. What must hold: the table on the disk is the one the tree was
// built from before anything changes, and a write that fails leaves the
// tree as it was (records restored, items back in their places). The style
// decides what may be created where, how positions round and what its
// records hold (see the hooks of CTableDiskItem).
#include "compat/omvl/services/omvl_errors.h"
#include "engine/fdisk/src/items/tablediskitem.h"
#include "engine/fdisk/src/items/tablepartitem.h"

namespace FDISK {

uint32_t CTableDiskItem::CreatePartition(CTablePartItem* freeItem,
                                         const FDISK_CREATE_VOLUME_BASIC* request,
                                         PARTITION_INFORMATION_EX* created) {
  const char* unit = m_style.unit;
  if (!freeItem || !request || !created || !freeItem->IsFree()) {
    FDISK_UNIT_ERROR(unit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (const uint32_t status = RefuseChange(freeItem, "created")) return status;
  if (const uint32_t status = CheckDriveLayout()) return status;
  if (const uint32_t status = AdmitCreation(freeItem, request)) return status;
  const uint32_t volumeType = request->VolumeType;

  // Where the partition starts: the offset into the free block, rounded
  // down, then no earlier than the style lets a partition of this kind.
  const uint64_t freeStart = freeItem->Start();
  const uint64_t freeLength = freeItem->Length();
  uint64_t start = freeStart;
  uint64_t available = freeLength;
  uint64_t leading = 0;
  if (request->Offset) {
    const uint64_t at = AlignTowardsDiskStart(SaturatingEnd(freeStart, request->Offset));
    const uint64_t shift = at > freeStart ? at - freeStart : 0;
    if (shift > freeLength) {
      FDISK_UNIT_ERROR(unit, 1);
      return FDISK_E_INVALID_PARAMETER;
    }
    uint64_t moved = 0;
    SplitOffset(shift, &moved, &leading);
    start = freeStart + moved;
    available = freeLength - moved;
  }
  const uint64_t earliest = CreationStart(freeItem, volumeType, start);
  if (start < earliest) {
    const uint64_t raise = earliest - start;
    if (raise >= available) {
      FDISK_UNIT_ERROR(unit, 1);
      return FDISK_E_INVALID_PARAMETER;
    }
    start = earliest;
    available -= raise;
  }

  // How long it is: the size asked for, rounded, never past the free block.
  const uint64_t size = request->Size ? static_cast<uint64_t>(request->Size)
                                      : static_cast<uint64_t>(request->SizeMb) << 20;
  uint64_t length = CreationEnd(start, size) - start;
  if (length > available) length = available;
  if (length == 0) {
    FDISK_UNIT_ERROR(unit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (const uint32_t status = CheckCreatedExtent(start, length)) return status;
  const uint64_t end = start + length;
  CTablePartItem* after = freeItem->NextPart();
  const uint64_t limit = after ? after->Start() : AreaEnd(freeItem);
  const uint64_t trailing = limit > end && limit - end >= m_cylinderBytes ? limit - end : 0;

  // The tree takes the new partition and the free blocks around it; the
  // write decides whether they stay.
  freeItem->SaveRecord();
  if (const uint32_t status = MakePartition(freeItem, volumeType, start, length)) return status;
  CTablePartItem* lead = leading ? NewFreeBlock(freeItem, freeStart, leading) : nullptr;
  CTablePartItem* trail = trailing ? NewFreeBlock(freeItem, end, trailing) : nullptr;
  if ((leading && !lead) || (trailing && !trail)) {
    if (lead) lead->Release();
    if (trail) trail->Release();
    freeItem->RestoreRecord();
    FDISK_UNIT_ERROR(unit, OMVL::OMVL_E_NO_MEMORY);
    return OMVL::OMVL_E_NO_MEMORY;
  }
  CItem* parent = freeItem->GetParent();
  if (lead) lead->LinkInto(parent, freeItem);
  if (trail) trail->LinkInto(parent, freeItem->GetNext());

  const uint32_t status = WriteDriveLayout();
  if (status) {
    if (lead) lead->ReleaseAll(false, false);
    if (trail) trail->ReleaseAll(false, false);
    freeItem->RestoreRecord();
    return status;
  }
  // The caller rebuilds the tree (257) to see the new partition.
  freeItem->GetRecordEx(created);
  freeItem->ReleaseAll(true, false);
  SetChanged(true);
  return FDISK_OK;
}

uint32_t CTableDiskItem::DeletePartition(CTablePartItem* item) {
  const char* unit = m_style.unit;
  if (!item || item->IsFree()) {
    FDISK_UNIT_ERROR(unit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (const uint32_t status = RefuseChange(item, "deleted")) return status;
  if (const uint32_t status = CheckDriveLayout()) return status;
  // A partition that holds others (an extended one) goes only when empty.
  for (CItem* c = item->GetChild(); c; c = c->GetNext()) {
    if (static_cast<CTablePartItem*>(c)->IsFree()) continue;
    FDISK_UNIT_ERROR(unit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }

  // The freed range joins the free blocks beside it.
  CItem* parent = item->GetParent();
  CTablePartItem* prev = item->PrevPart();
  CTablePartItem* next = item->NextPart();
  const bool prevFree = prev && prev->IsFree();
  const bool nextFree = next && next->IsFree();
  item->SaveRecord();
  if (prev) prev->SaveRecord();
  if (next) next->SaveRecord();
  CItem* afterNext = next ? next->GetNext() : nullptr;
  bool inPlace = false;
  bool nextAbsorbed = false;
  if (prevFree && nextFree) {
    prev->SetExtent(prev->Start(), next->End() - prev->Start());
    next->Unlink();
    item->Unlink();
    nextAbsorbed = true;
  } else if (nextFree) {
    next->SetExtent(item->Start(), next->End() - item->Start());
    item->Unlink();
  } else if (prevFree) {
    prev->SetExtent(prev->Start(), item->End() - prev->Start());
    item->Unlink();
  } else {
    MakeFree(item);
    inPlace = true;
  }

  const uint32_t status = WriteDriveLayout();
  if (status) {
    item->RestoreRecord();
    if (prev) prev->RestoreRecord();
    if (next) next->RestoreRecord();
    if (nextAbsorbed) next->LinkInto(parent, afterNext);
    if (!inPlace) item->LinkInto(parent, next ? static_cast<CItem*>(next) : afterNext);
    return status;
  }
  if (inPlace) parent->SetChanged(true);
  item->ReleaseAll(true, false);
  if (prevFree) prev->NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
  if (nextFree && !nextAbsorbed) next->NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
  if (nextAbsorbed) next->ReleaseAll(true, false);
  return FDISK_OK;
}

}  // namespace FDISK
