// SPDX-License-Identifier: GPL-2.0-or-later
// The MBR side of the planner: where a primary, extended or logical
// partition may lie (cylinders, the disk, the extended partition and the
// boot records) and how the MBR and the boot-record chain take a resized
// or grown entry.
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/dltrace.h"
#include "engine/fdisk/src/mbritem.h"

namespace FDISK {

namespace {

constexpr uint64_t kMaxResizeSectors = 0xFFFFFFFFull;

unsigned long long ResizeSectors(uint64_t bytes, uint8_t shift) { return bytes >> shift; }

// The entry of the view that holds the link to table group k (the group
// whose entries start at 4 + 4k): the extended entry among the primaries
// for group 0, else the link entry of group k - 1.
const PARTITION_INFORMATION* LinkTo(const DRIVE_LAYOUT_INFORMATION* view, uint32_t group) {
  const uint32_t from = group == 0 ? 0 : 4 + 4 * (group - 1);
  const uint32_t to = from + 4;
  for (uint32_t i = from; i < to && i < view->PartitionCount; ++i)
    if (IsContainerPartition(view->Entry(i).PartitionType)) return &view->Entry(i);
  return nullptr;
}

}  // namespace

ResizeBounds CMbrDiskItem::BoundsOf(CTablePartItem* item) {
  auto* p = static_cast<CMbrPartItem*>(item);
  // A super floppy may start at byte 0; every other partition leaves the
  // first track to the MBR.
  const uint64_t lowest = CanBeSuperFloppy() ? 0 : m_trackBytes;
  ResizeBounds bounds = {lowest, DiskSize(), lowest, UINT64_MAX, DiskSize()};
  if (!p->IsTopLevel()) {
    // The first logical partition leaves the extended partition's first
    // track to its boot record; the last one ends with the extended one.
    auto* extended = static_cast<CMbrPartItem*>(p->GetParent());
    if (bounds.firstStart < extended->Start() + m_trackBytes)
      bounds.firstStart = extended->Start() + m_trackBytes;
    if (bounds.lastEnd > extended->End()) bounds.lastEnd = extended->End();
  }
  return bounds;
}

uint64_t CMbrDiskItem::AreaEnd(CTablePartItem* item) {
  auto* p = static_cast<CMbrPartItem*>(item);
  return p->IsTopLevel() ? DiskSize() : static_cast<CMbrPartItem*>(p->GetParent())->End();
}

uint32_t CMbrDiskItem::CheckNewExtent(CMbrPartItem* item, uint64_t start, uint64_t length) {
  const uint64_t end = SaturatingEnd(start, length);
  bool sound = length > 0 && end <= DiskSize() && (start >> m_sectorShift) <= kMaxResizeSectors &&
               (length >> m_sectorShift) <= kMaxResizeSectors;
  const uint64_t lowest = CanBeSuperFloppy() ? 0 : m_trackBytes;
  if (item->IsTopLevel()) {
    sound = sound && start >= lowest;
  } else {
    // A logical partition keeps its boot record in front of it, inside the
    // extended partition.
    auto* extended = static_cast<CMbrPartItem*>(item->GetParent());
    sound = sound && start > extended->Start() && end <= extended->End();
  }
  for (CItem* c = item->GetParent()->GetChild(); sound && c; c = c->GetNext()) {
    auto* other = static_cast<CMbrPartItem*>(c);
    if (other == item || other->IsFree()) continue;
    sound = end <= other->Start() || start >= other->End();
  }
  if (sound) return FDISK_OK;
  _FDiskTrace("ResizeAndMove mbr partition: 0x%llx 0x%llx does not fit its place\n",
              ResizeSectors(start, m_sectorShift), ResizeSectors(length, m_sectorShift));
  FDISK_UNIT_ERROR(kMbrItemUnit, 1);
  return FDISK_E_INVALID_PARAMETER;
}

uint32_t CMbrDiskItem::WriteResizedEntry(CTablePartItem* part, uint64_t newStart,
                                         uint64_t newLength) {
  auto* item = static_cast<CMbrPartItem*>(part);
  const uint64_t start = item->Start();
  const uint64_t length = item->Length();
  const uint64_t newEnd = newStart + newLength;
  if (const uint32_t status = CheckNewExtent(item, newStart, newLength)) return status;
  if (const uint32_t status = ReadLayout()) return status;
  _FDiskTrace("\nOriginal drivelayout...\n");
  TraceLayout(m_layout, m_info.DiskNumber, m_sectorShift);
  PARTITION_INFORMATION* entry = GetPartition(m_layout, start, length, item->IsTopLevel());
  if (!entry) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  const uint32_t index = static_cast<uint32_t>(entry - &m_layout->Entry(0));
  if (item->IsExtended() && m_layout->PartitionCount > 4) {
    // The boot records inside must stay inside; when the start moves the
    // first one moves with it and every link is relative to it, so the
    // whole chain is written anew.
    bool inside = true;
    for (uint32_t i = 4; i < m_layout->PartitionCount && inside; ++i) {
      const PARTITION_INFORMATION& e = m_layout->Entry(i);
      if (e.PartitionType == 0) continue;
      inside = newStart < e.StartingOffset &&
               newEnd >= static_cast<uint64_t>(e.StartingOffset) + e.PartitionLength;
    }
    if (!inside) {
      _FDiskTrace("ResizeAndMove mbr partition: the logical partitions would leave the extended\n");
      FDISK_UNIT_ERROR(kMbrItemUnit, 1);
      return FDISK_E_INVALID_PARAMETER;
    }
    if (newStart != start)
      for (uint32_t i = 4; i < m_layout->PartitionCount; ++i)
        m_layout->Entry(i).RewritePartition = 1;
  } else if (!item->IsTopLevel() && index >= 4) {
    // A logical partition stays between its own boot record and the next.
    const uint32_t group = (index - 4) / 4;
    const PARTITION_INFORMATION* own = LinkTo(m_layout, group);
    const PARTITION_INFORMATION* following = LinkTo(m_layout, group + 1);
    const uint64_t floor = own ? static_cast<uint64_t>(own->StartingOffset) : 0;
    const uint64_t ceiling = following ? static_cast<uint64_t>(following->StartingOffset)
                                       : static_cast<CMbrPartItem*>(item->GetParent())->End();
    if (newStart <= floor || newEnd > ceiling) {
      _FDiskTrace(
          "ResizeAndMove mbr partition: the logical partition would leave its boot record\n");
      FDISK_UNIT_ERROR(kMbrItemUnit, 1);
      return FDISK_E_INVALID_PARAMETER;
    }
  }
  entry->StartingOffset = newStart;
  entry->PartitionLength = newLength;
  entry->RewritePartition = 1;
  _FDiskTrace("\nSet new drivelayout...\n");
  TraceLayout(m_layout, m_info.DiskNumber, m_sectorShift);
  if (const uint32_t status = SetDriveLayoutInt(m_disk, m_mm, &m_info, m_layout)) {
    FDISK_UNIT_ERROR(kMbrItemUnit, status);
    return status;
  }
  return FDISK_OK;
}

uint32_t CMbrDiskItem::FindGrownLength(CTablePartItem* part, uint64_t current, bool* found,
                                       uint64_t* grown) {
  auto* item = static_cast<CMbrPartItem*>(part);
  if (const uint32_t status = ReadLayout()) return status;
  // Only an entry that did grow is taken.
  const PARTITION_INFORMATION* entry =
      GetPartition(m_layout, item->Start(), item->Number(), item->IsTopLevel());
  if (!entry || static_cast<uint64_t>(entry->PartitionLength) <= current) return FDISK_OK;
  *found = true;
  *grown = entry->PartitionLength;
  return FDISK_OK;
}

}  // namespace FDISK
