// SPDX-License-Identifier: GPL-2.0-or-later
// Resizing, moving and growing a partition's table entry, for every table
// style. What must hold: an answer to a check (262, 264) is what applying
// it (263) writes, nothing is written before the whole change is known to
// fit, and a request to grow never comes back as a shorter partition. The
// style decides the bounds, the rounding and how its table takes the new
// entry (see TableStyle and the hooks of CTableDiskItem).
#include "compat/omvl/omvl_errors.h"
#include "engine/fdisk/src/dltrace.h"
#include "engine/fdisk/src/diskrwioctl.h"
#include "engine/fdisk/src/tablediskitem.h"
#include "engine/fdisk/src/tablepartitem.h"

namespace FDISK {

namespace {

unsigned long long Sectors(uint64_t bytes, uint8_t shift) { return bytes >> shift; }

// start + offset, held at 0 below the disk start.
uint64_t MovedStart(uint64_t start, int64_t offset) {
  if (offset >= 0) return start + static_cast<uint64_t>(offset);
  const uint64_t back = static_cast<uint64_t>(-(offset + 1)) + 1;
  return back > start ? 0 : start - back;
}

// The bound in front of a partition: the start of a free block there, the
// end of a partition there, or the style's first start.
uint64_t LowerBound(CTablePartItem* prev, const ResizeBounds& bounds) {
  uint64_t lower = !prev ? bounds.firstStart : prev->IsFree() ? prev->Start() : prev->End();
  return lower < bounds.floor ? bounds.floor : lower;
}

// The bound behind a partition: the end of a free block there, the start
// of a partition there, or the style's last end.
uint64_t UpperBound(CTablePartItem* next, const ResizeBounds& bounds) {
  uint64_t upper = !next ? bounds.lastEnd : next->IsFree() ? next->End() : next->Start();
  return upper > bounds.ceiling ? bounds.ceiling : upper;
}

}  // namespace

uint32_t CTableDiskItem::ResizeAndMovePartition(CTablePartItem* item,
                                                const FDISK_RESIZE_MOVE* request, bool checking,
                                                FDISK_RESIZE_MOVE* answer) {
  const char* unit = m_style.unit;
  if (!item || !item->GetParent()) {
    FDISK_UNIT_ERROR(unit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (item->IsFree()) {
    _FDiskTrace("Impossible to resize free block\n");
    FDISK_UNIT_ERROR(unit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (const uint32_t status = RefuseChange(item, "resized or moved")) return status;
  CTablePartItem* prev = item->PrevPart();
  CTablePartItem* next = item->NextPart();
  const uint64_t start = item->Start();
  const uint64_t length = item->Length();
  const uint64_t end = item->End();
  const ResizeBounds bounds = BoundsOf(item);

  // The change asked for, or without a request the limits.
  int64_t offset = 0;
  uint64_t size = length;
  bool keepEnd = false;
  if (request) {
    offset = request->Offset;
    size = request->Size;
    if (size == 1 && m_style.sizeOneKeepsEnd) {
      keepEnd = true;
      const uint64_t moved = MovedStart(start, offset);
      if (moved >= end) {
        FDISK_UNIT_ERROR(unit, 1);
        return FDISK_E_INVALID_PARAMETER;
      }
      size = end - moved;
    }
  } else {
    uint64_t farEnd = !next ? bounds.lastEnd : next->IsFree() ? next->End() : end;
    if (farEnd > bounds.ceiling) farEnd = bounds.ceiling;
    if (m_style.limitsKeepStart) {
      size = farEnd > start ? farEnd - start : length;
      if (size < length) size = length;
    } else {
      if (prev && prev->IsFree()) offset = -static_cast<int64_t>(start - prev->Start());
      size = farEnd - MovedStart(start, offset);
    }
  }
  if (offset == 0 && size == length) {
    if (answer) {
      answer->Offset = 0;
      answer->Size = length;
    }
    return FDISK_OK;
  }

  uint64_t newStart = MovedStart(start, offset);
  if (!checking)
    _FDiskTrace("ResizeAndMove %s partition: 0x%llx 0x%llx => 0x%llx 0x%llx\n", m_style.name,
                Sectors(start, m_sectorShift), Sectors(length, m_sectorShift),
                Sectors(newStart, m_sectorShift), Sectors(size, m_sectorShift));

  // The new extent, bounded by the neighbours and the style and rounded;
  // a style that applies requests as asked leaves the check to its table.
  uint64_t newEnd = 0;
  bool startMoves = false;
  bool endMoves = false;
  uint64_t lower = 0;
  uint64_t upper = 0;
  if (!checking && m_style.appliesAsAsked) {
    newEnd = SaturatingEnd(newStart, size);
  } else {
    startMoves = offset != 0;
    if (startMoves) {
      newStart = AlignTowardsDiskEnd(newStart);
      lower = LowerBound(prev, bounds);
      if (newStart < lower) newStart = lower;
    }
    if (keepEnd) {
      newEnd = end;
    } else {
      newEnd = SaturatingEnd(newStart, size);
      endMoves = newEnd != end;
      if (endMoves) {
        newEnd = AlignTowardsDiskEnd(newEnd);
        upper = UpperBound(next, bounds);
        if (newEnd > upper) newEnd = upper;
        if (newEnd > bounds.areaEnd) newEnd = bounds.areaEnd;
      }
    }
    // A start moved at or past the far bound leaves no partition at all.
    if (newEnd <= newStart) {
      _FDiskTrace("Impossible to place partition at 0x%llx\n", Sectors(newStart, m_sectorShift));
      FDISK_UNIT_ERROR(unit, 1);
      return FDISK_E_INVALID_PARAMETER;
    }
    // A bound that cuts a growing request back may leave the partition
    // longer than it was, never shorter (a neighbour that overlaps it
    // would otherwise turn a grow into a cut).
    if (request && !keepEnd && static_cast<uint64_t>(request->Size) > length &&
        newEnd - newStart < length) {
      _FDiskTrace("No room to grow partition %u\n", item->Number());
      FDISK_UNIT_ERROR(unit, 1);
      return FDISK_E_INVALID_PARAMETER;
    }
    offset = static_cast<int64_t>(newStart - start);
  }
  const uint64_t newLength = newEnd - newStart;
  if (answer) {
    answer->Offset = offset;
    answer->Size = newLength;
  }
  if (checking) return FDISK_OK;

  // Applying: the table first, then the tree.
  if (const uint32_t status = WriteResizedEntry(item, newStart, newLength)) return status;
  item->SetExtent(newStart, newLength);
  item->NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
  if (!m_style.reshapesFreeNeighbours) return FDISK_OK;
  const uint64_t gapFront = startMoves ? newStart - lower : 0;
  const uint64_t gapBehind = endMoves && upper > newEnd ? upper - newEnd : 0;
  return ReshapeFreeNeighbours(item, prev, next, startMoves, lower, gapFront, endMoves, newEnd,
                               gapBehind);
}

uint32_t CTableDiskItem::ReshapeFreeNeighbours(CTablePartItem* item, CTablePartItem* prev,
                                               CTablePartItem* next, bool startMoves,
                                               uint64_t lower, uint64_t gapFront, bool endMoves,
                                               uint64_t newEnd, uint64_t gapBehind) {
  // A free block keeps at least a cylinder, else it goes; a gap beside a
  // partition becomes a free block however small. The table is written
  // already: a block that cannot be made is only missing from the tree.
  CItem* parent = item->GetParent();
  uint32_t result = FDISK_OK;
  if (startMoves) {
    if (prev && prev->IsFree()) {
      if (gapFront >= m_cylinderBytes && gapFront) {
        prev->SetExtent(prev->Start(), gapFront);
        prev->NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
      } else {
        prev->ReleaseAll(true, false);
      }
    } else if (gapFront) {
      if (CTablePartItem* gap = NewFreeBlock(item, lower, gapFront)) {
        gap->LinkInto(parent, item);
      } else {
        FDISK_UNIT_ERROR(m_style.unit, 2);
        result = FDISK_E_NO_MEMORY;
      }
    }
  }
  if (endMoves) {
    if (next && next->IsFree()) {
      if (gapBehind >= m_cylinderBytes && gapBehind) {
        next->SetExtent(newEnd, gapBehind);
        next->NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
      } else {
        next->ReleaseAll(true, false);
      }
    } else if (gapBehind) {
      if (CTablePartItem* gap = NewFreeBlock(item, newEnd, gapBehind)) {
        gap->LinkInto(parent, item->GetNext());
      } else {
        FDISK_UNIT_ERROR(m_style.unit, 2);
        result = FDISK_E_NO_MEMORY;
      }
    }
  }
  return result;
}

uint32_t CTableDiskItem::GrowPartition(CTablePartItem* item, uint64_t length) {
  const char* unit = m_style.unit;
  if (!item || item->IsFree()) {
    FDISK_UNIT_ERROR(unit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (const uint32_t status = RefuseChange(item, "grown")) return status;
  const uint32_t number = item->Number();
  _FDiskTrace("Try to grow partition %u to %llu bytes\n", number,
              static_cast<unsigned long long>(length));
  const uint64_t start = item->Start();
  const uint64_t current = item->Length();
  if (length < current) {
    FDISK_UNIT_ERROR(unit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  const uint64_t newEnd = AlignTowardsDiskStart(SaturatingEnd(start, length));
  if (newEnd < start || newEnd - start < current) {
    FDISK_UNIT_ERROR(unit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }

  // The disk grows the partition itself, or says the tree is to be written.
  uint8_t in[12];
  le::put<uint32_t>(in, number);
  le::put<uint64_t>(in + 4, newEnd - start - current);
  uint8_t out[4] = {0, 0, 0, 0};
  uint32_t returned = 0;
  const uint32_t status =
      m_disk->IoCtl(DISKRW_IOCTL_GROW_PARTITION, in, sizeof in, out, sizeof out, &returned);
  if (status) {
    if (le::u32(out) != 0) return WriteDriveLayout();
    FDISK_UNIT_ERROR(unit, status);
    return status;
  }

  bool found = false;
  uint64_t grown = 0;
  if (const uint32_t read = FindGrownLength(item, current, &found, &grown)) return read;
  if (!found) return FDISK_OK;
  item->SetExtent(start, grown);
  NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
  CTablePartItem* next = item->NextPart();
  if (!next || grown <= current) return FDISK_OK;
  if (!next->IsFree()) {
    FDISK_UNIT_ERROR(unit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  const uint64_t growth = grown - current;
  if (growth < next->Length()) {
    next->SetExtent(next->Start() + growth, next->Length() - growth);
    next->NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
  } else {
    next->ReleaseAll(true, false);
  }
  return FDISK_OK;
}

}  // namespace FDISK
