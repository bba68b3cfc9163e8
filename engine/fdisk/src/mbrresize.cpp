// SPDX-License-Identifier: GPL-2.0-or-later
// Resizing, moving and growing the table entry of an MBR primary, extended
// or logical partition.
#include <cstring>

#include "compat/omvl/omvl_errors.h"
#include "engine/fdisk/src/dltrace.h"
#include "engine/fdisk/src/drivelayout.h"
#include "engine/fdisk/src/mbritem.h"

namespace FDISK {

namespace {

constexpr uint64_t kMaxSectors = 0xFFFFFFFFull;

unsigned long long Sectors(uint64_t bytes, uint8_t shift) { return bytes >> shift; }

uint64_t MovedStart(uint64_t start, int64_t offset) {
  if (offset >= 0) return start + static_cast<uint64_t>(offset);
  const uint64_t back = static_cast<uint64_t>(-(offset + 1)) + 1;
  return back > start ? 0 : start - back;
}

uint64_t SaturatingEnd(uint64_t start, uint64_t size) {
  return size > UINT64_MAX - start ? UINT64_MAX : start + size;
}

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

void CMbrDiskItem::BoundLogical(CMbrPartItem* item, uint64_t* lower, uint64_t* upper, bool hasPrev,
                                bool hasNext) {
  if (item->IsTopLevel()) return;
  auto* extended = static_cast<CMbrPartItem*>(item->GetParent());
  if (!hasPrev && *lower < extended->Start() + m_trackBytes)
    *lower = extended->Start() + m_trackBytes;
  if (!hasNext && *upper > extended->End()) *upper = extended->End();
}

uint32_t CMbrDiskItem::CheckNewExtent(CMbrPartItem* item, uint64_t start, uint64_t length) {
  const uint64_t end = SaturatingEnd(start, length);
  bool sound = length > 0 && end <= DiskSize() &&
               (start >> m_sectorShift) <= kMaxSectors && (length >> m_sectorShift) <= kMaxSectors;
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
              Sectors(start, m_sectorShift), Sectors(length, m_sectorShift));
  FDISK_UNIT_ERROR(kMbrItemUnit, 1);
  return FDISK_E_INVALID_PARAMETER;
}

uint32_t CMbrDiskItem::ResizeAndMovePartition(CMbrPartItem* item, const FDISK_RESIZE_MOVE* request,
                                              bool checking, FDISK_RESIZE_MOVE* answer) {
  if (!item || !item->GetParent()) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (item->IsFree()) {
    _FDiskTrace("Impossible to resize free block\n");
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (const uint32_t status = RefuseFaulty("resized or moved")) return status;
  CMbrPartItem* prev = item->PrevSibling();
  CMbrPartItem* next = item->NextSibling();
  const uint64_t start = item->Start();
  const uint64_t length = item->Length();
  const uint64_t end = item->End();

  int64_t offset = 0;
  uint64_t size = length;
  bool keepEnd = false;
  if (request) {
    offset = request->Offset;
    size = request->Size;
    if (size == 1) {
      keepEnd = true;
      const uint64_t moved = MovedStart(start, offset);
      if (moved >= end) {
        FDISK_UNIT_ERROR(kMbrItemUnit, 1);
        return FDISK_E_INVALID_PARAMETER;
      }
      size = end - moved;
    }
  } else {
    if (prev && prev->IsFree()) offset = -static_cast<int64_t>(start - prev->Start());
    uint64_t farEnd = !next ? DiskSize() : next->IsFree() ? next->End() : end;
    uint64_t ignored = 0;
    BoundLogical(item, &ignored, &farEnd, prev != nullptr, next != nullptr);
    size = farEnd - MovedStart(start, offset);
  }
  if (offset == 0 && size == length) {
    if (answer) {
      answer->Offset = 0;
      answer->Size = length;
    }
    return FDISK_OK;
  }

  uint64_t newStart = MovedStart(start, offset);
  uint64_t newEnd = 0;
  if (!checking) {
    _FDiskTrace("ResizeAndMove mbr partition: 0x%llx 0x%llx => 0x%llx 0x%llx\n",
                Sectors(start, m_sectorShift), Sectors(length, m_sectorShift),
                Sectors(newStart, m_sectorShift), Sectors(size, m_sectorShift));
    newEnd = SaturatingEnd(newStart, size);
  } else {
    if (offset != 0) {
      const uint64_t lowest = CanBeSuperFloppy() ? 0 : m_trackBytes;
      newStart = AlignTowardsDiskEnd(newStart);
      uint64_t lower = !prev ? lowest : prev->IsFree() ? prev->Start() : prev->End();
      uint64_t ignored = UINT64_MAX;
      BoundLogical(item, &lower, &ignored, prev != nullptr, next != nullptr);
      if (newStart < lower) newStart = lower;
      if (newStart < lowest) newStart = lowest;
    }
    if (keepEnd) {
      newEnd = end;
    } else {
      newEnd = SaturatingEnd(newStart, size);
      if (newEnd != end) {
        newEnd = AlignTowardsDiskEnd(newEnd);
        uint64_t upper = !next ? DiskSize() : next->IsFree() ? next->End() : next->Start();
        uint64_t ignored = 0;
        BoundLogical(item, &ignored, &upper, prev != nullptr, next != nullptr);
        if (newEnd > upper) newEnd = upper;
        if (newEnd > DiskSize()) newEnd = DiskSize();
      }
    }
    if (newEnd <= newStart) {
      FDISK_UNIT_ERROR(kMbrItemUnit, 1);
      return FDISK_E_INVALID_PARAMETER;
    }
    // A bound that cuts a growing request back may leave the partition
    // longer than it was, never shorter (a neighbour that overlaps it
    // would otherwise turn a grow into a cut).
    if (request && !keepEnd && size > length && newEnd - newStart < length) {
      _FDiskTrace("No room to grow partition %u\n",
                  static_cast<uint32_t>(item->Record().PartitionNumber));
      FDISK_UNIT_ERROR(kMbrItemUnit, 1);
      return FDISK_E_INVALID_PARAMETER;
    }
    offset = static_cast<int64_t>(newStart - start);
  }
  if (answer) {
    answer->Offset = offset;
    answer->Size = newEnd - newStart;
  }
  if (checking) return FDISK_OK;

  const uint64_t newLength = newEnd - newStart;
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
    const uint64_t ceiling =
        following ? static_cast<uint64_t>(following->StartingOffset)
                  : static_cast<CMbrPartItem*>(item->GetParent())->End();
    if (newStart <= floor || newEnd > ceiling) {
      _FDiskTrace("ResizeAndMove mbr partition: the logical partition would leave its boot record\n");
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
  item->Record().StartingOffset = newStart;
  item->Record().PartitionLength = newLength;
  item->NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
  return FDISK_OK;
}

uint32_t CMbrDiskItem::GrowPartition(CMbrPartItem* item, uint64_t length) {
  if (!item || item->IsFree()) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (const uint32_t status = RefuseFaulty("grown")) return status;
  const uint32_t number = item->Record().PartitionNumber;
  _FDiskTrace("Try to grow partition %u to %llu bytes\n", number,
              static_cast<unsigned long long>(length));
  const uint64_t current = item->Length();
  if (length < current) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  const uint64_t newEnd = AlignTowardsDiskStart(SaturatingEnd(item->Start(), length));
  if (newEnd < item->Start() || newEnd - item->Start() < current) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  const uint64_t rounded = newEnd - item->Start();
  uint8_t in[12];
  le::put<uint32_t>(in, number);
  le::put<uint64_t>(in + 4, rounded - current);
  uint8_t out[4] = {0, 0, 0, 0};
  uint32_t returned = 0;
  const uint32_t status =
      m_disk->IoCtl(DISKRW_IOCTL_GROW_PARTITION, in, sizeof in, out, sizeof out, &returned);
  if (status) {
    if (le::u32(out) != 0) return WriteDriveLayout();
    FDISK_UNIT_ERROR(kMbrItemUnit, status);
    return status;
  }
  if (const uint32_t read = ReadLayout()) return read;
  const PARTITION_INFORMATION* entry =
      GetPartition(m_layout, item->Start(), number, item->IsTopLevel());
  if (!entry || static_cast<uint64_t>(entry->PartitionLength) <= current) return FDISK_OK;
  const uint64_t grown = entry->PartitionLength;
  item->Record().PartitionLength = grown;
  NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
  CMbrPartItem* next = item->NextSibling();
  if (!next) return FDISK_OK;
  if (!next->IsFree()) {
    FDISK_UNIT_ERROR(kMbrItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  const uint64_t growth = grown - current;
  if (growth < next->Length()) {
    next->Record().StartingOffset = next->Start() + growth;
    next->Record().PartitionLength = next->Length() - growth;
    next->NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
  } else {
    next->ReleaseAll(true, false);
  }
  return FDISK_OK;
}

}  // namespace FDISK
