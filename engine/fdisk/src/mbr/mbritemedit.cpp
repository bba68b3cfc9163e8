// SPDX-License-Identifier: GPL-2.0-or-later
// The MBR side of creating and deleting partitions (kinds, slots, type
// bytes, cylinders and 32-bit sector numbers), what may be created in a
// free block, and retyping.
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/layout/dltrace.h"
#include "engine/fdisk/src/mbr/mbritem.h"

namespace FDISK {

namespace {

constexpr uint8_t kNewPartitionType = 0x04;
constexpr uint64_t kMaxSectors = 0xFFFFFFFFull;

}  // namespace

uint64_t CMbrDiskItem::CreationStart(CTablePartItem* freeBlock, uint32_t volumeType,
                                     uint64_t start) const {
  auto* freeItem = static_cast<CMbrPartItem*>(freeBlock);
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

void CMbrDiskItem::GetCreateVolume(CTablePartItem* freeItem, FDISK_GET_CREATE_VOLUME* answer) {
  std::memset(answer, 0, sizeof *answer);
  answer->Basic = 1;
  // Each kind is offered only where creating it would be accepted.
  auto room = [&](uint32_t type) {
    FDISK_GET_CREATE_VOLUME_BASIC range;
    return GetCreateVolume(freeItem, type, &range) == FDISK_OK && range.MaxSize != 0;
  };
  answer->Primary = room(BASIC_VOLUME_PRIMARY) ? 1 : 0;
  answer->Extended = room(BASIC_VOLUME_EXTENDED) ? 1 : 0;
  answer->Logical = room(BASIC_VOLUME_LOGICAL) ? 1 : 0;
}

uint32_t CMbrDiskItem::GetCreateVolume(CTablePartItem* freeBlock, uint32_t volumeType,
                                       FDISK_GET_CREATE_VOLUME_BASIC* answer) {
  auto* freeItem = static_cast<CMbrPartItem*>(freeBlock);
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
  if (from < placed) from = placed;
  const uint64_t to = AlignTowardsDiskStart(freeItem->End());
  if (to <= from || to - from < kMiB) return FDISK_OK;
  if ((from >> m_sectorShift) > kMaxSectors) return FDISK_OK;
  uint64_t span = to - from;
  const uint64_t limit = kMaxSectors << m_sectorShift;
  if (span > limit) span = limit;
  answer->MaxSize = span;
  answer->MinSize = m_cylinderBytes < span ? m_cylinderBytes : span;
  return FDISK_OK;
}

uint32_t CMbrDiskItem::AdmitCreation(CTablePartItem* freeItem,
                                     const FDISK_CREATE_VOLUME_BASIC* request) {
  MBR_LAYOUT_INFO info;
  GetBasicLayoutInfo(&info);
  const uint32_t type = request->VolumeType;
  if (!static_cast<CMbrPartItem*>(freeItem)->IsTopLevel()) {
    if (type != BASIC_VOLUME_LOGICAL) {
      FDISK_UNIT_ERROR(kMbrItemUnit, 1);
      return FDISK_E_INVALID_PARAMETER;
    }
    return FDISK_OK;
  }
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
  return FDISK_OK;
}

void CMbrDiskItem::SplitOffset(uint64_t shift, uint64_t* startShift, uint64_t* leading) const {
  // Less than a cylinder is dropped: the partition starts where the free
  // block does. A larger shift is left as a free block in front.
  *startShift = shift < m_cylinderBytes ? 0 : shift;
  *leading = *startShift;
}

uint64_t CMbrDiskItem::CreationEnd(uint64_t start, uint64_t size) const {
  const uint64_t maxBytes = kMaxSectors << m_sectorShift;
  return AlignTowardsDiskEnd(start + (size > maxBytes ? maxBytes : size));
}

uint32_t CMbrDiskItem::CheckCreatedExtent(uint64_t start, uint64_t length) const {
  if ((start >> m_sectorShift) <= kMaxSectors && (length >> m_sectorShift) <= kMaxSectors)
    return FDISK_OK;
  _FDiskTrace("Failed to create MBR partition: [%llx, + %llx) does not fit in 32 bits\n",
              static_cast<unsigned long long>(start), static_cast<unsigned long long>(length));
  FDISK_UNIT_ERROR(kMbrItemUnit, 1);
  return FDISK_E_INVALID_PARAMETER;
}

uint32_t CMbrDiskItem::MakePartition(CTablePartItem* freeItem, uint32_t volumeType, uint64_t start,
                                     uint64_t length) {
  auto* item = static_cast<CMbrPartItem*>(freeItem);
  // Primary and extended partitions take the lowest free slot.
  uint32_t slot = 0;
  if (item->IsTopLevel()) {
    if (const uint32_t status = GetFreePrimarySlot(&slot)) return status;
  }
  PARTITION_INFORMATION record;
  std::memcpy(&record, &item->Record(), sizeof record);
  record.StartingOffset = start;
  record.PartitionLength = length;
  record.PartitionType = volumeType == BASIC_VOLUME_EXTENDED
                             ? static_cast<uint8_t>(PARTITION_EXTENDED)
                             : kNewPartitionType;
  record.RewritePartition = 1;
  item->Init(&record, slot, item->IsTopLevel());
  return FDISK_OK;
}

void CMbrDiskItem::MakeFree(CTablePartItem* item) {
  static_cast<CMbrPartItem*>(item)->Record().PartitionType = 0;
}

CTablePartItem* CMbrDiskItem::NewFreeBlock(const CTablePartItem* like, uint64_t start,
                                           uint64_t length) {
  return NewFreeItem(nullptr, start, length, static_cast<const CMbrPartItem*>(like)->IsTopLevel());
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
  if (const uint32_t status = RefuseChange(item, "retyped")) return status;
  if (const uint32_t status = ReadLayout()) return status;
  _FDiskTrace("\nOriginal drivelayout...\n");
  TraceLayout(m_layout, m_info.DiskNumber, m_sectorShift);
  PARTITION_INFORMATION* entry =
      GetPartition(m_layout, item->Start(), item->Length(), item->IsTopLevel());
  if (!entry) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (entry->PartitionType == type) return FDISK_OK;
  entry->PartitionType = type;
  entry->RewritePartition = 1;
  const uint32_t status = SetDriveLayoutInt(m_disk, m_mm, &m_info, m_layout);
  if (status) {
    FDISK_UNIT_ERROR(kMbrItemUnit, status);
    return status;
  }
  item->Record().PartitionType = type;
  item->NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
  return FDISK_OK;
}

}  // namespace FDISK
