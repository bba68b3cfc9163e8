// SPDX-License-Identifier: GPL-2.0-or-later
// Resizing, moving and growing a partition's table entry, for every table
// style. What must hold: an answer to a check (262, 264) is what applying
// it (263) writes, nothing is written before the whole change is known to
// fit, and a request to grow never comes back as a shorter partition. The
// style decides the bounds, the rounding and how its table takes the new
// entry (see TableStyle and the hooks of CTableDiskItem).
#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/fdisk/diskrwioctl.h"
#include "engine/fdisk/src/dltrace.h"
#include "engine/fdisk/src/tablediskitem.h"
#include "engine/fdisk/src/tablepartitem.h"

namespace FDISK {

namespace {

unsigned long long PlannerSectors(uint64_t bytes, uint8_t shift) { return bytes >> shift; }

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

// A resize as the planner works it out, phase by phase.
struct CTableDiskItem::ResizePlan {
  // The partition and its neighbours as they were before the change.
  CTablePartItem* prev = nullptr;
  CTablePartItem* next = nullptr;
  uint64_t start = 0;
  uint64_t length = 0;
  uint64_t end = 0;
  ResizeBounds bounds{};
  // The change asked for (or the limits): the start moves by offset and
  // the partition is size bytes long; keepEnd holds the current end.
  int64_t offset = 0;
  uint64_t size = 0;
  bool keepEnd = false;
  // The new extent once bounded and rounded. lower and upper are the
  // bounds the moved start and end were held to (set only when they move).
  uint64_t newStart = 0;
  uint64_t newEnd = 0;
  bool startMoves = false;
  bool endMoves = false;
  uint64_t lower = 0;
  uint64_t upper = 0;
};

uint32_t CTableDiskItem::ResizeAndMovePartition(CTablePartItem* item,
                                                const FDISK_RESIZE_MOVE* request, bool checking,
                                                FDISK_RESIZE_MOVE* answer) {
  if (const uint32_t status = CheckResizable(item)) return status;
  ResizePlan plan;
  plan.prev = item->PrevPart();
  plan.next = item->NextPart();
  plan.start = item->Start();
  plan.length = item->Length();
  plan.end = item->End();
  plan.bounds = BoundsOf(item);

  if (const uint32_t status = TakeRequest(request, &plan)) return status;
  if (plan.offset == 0 && plan.size == plan.length) {
    if (answer) {
      answer->Offset = 0;
      answer->Size = plan.length;
    }
    return FDISK_OK;
  }

  plan.newStart = MovedStart(plan.start, plan.offset);
  if (!checking)
    _FDiskTrace(
        "ResizeAndMove %s partition: 0x%llx 0x%llx => 0x%llx 0x%llx\n", m_style.name,
        PlannerSectors(plan.start, m_sectorShift), PlannerSectors(plan.length, m_sectorShift),
        PlannerSectors(plan.newStart, m_sectorShift), PlannerSectors(plan.size, m_sectorShift));
  if (!checking && m_style.appliesAsAsked) {
    // The style's table checks a request applied as asked.
    plan.newEnd = SaturatingEnd(plan.newStart, plan.size);
  } else if (const uint32_t status = PlaceExtent(item, request, &plan)) {
    return status;
  }

  // What holds from here: the answer to a check is what applying writes.
  const uint64_t newLength = plan.newEnd - plan.newStart;
  if (answer) {
    answer->Offset = plan.offset;
    answer->Size = newLength;
  }
  if (checking) return FDISK_OK;
  return ApplyResize(item, plan);
}

uint32_t CTableDiskItem::CheckResizable(CTablePartItem* item) {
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
  return RefuseChange(item, "resized or moved");
}

uint32_t CTableDiskItem::TakeRequest(const FDISK_RESIZE_MOVE* request, ResizePlan* plan) {
  plan->offset = 0;
  plan->size = plan->length;
  plan->keepEnd = false;
  if (request) {
    plan->offset = request->Offset;
    plan->size = request->Size;
    if (plan->size == 1 && m_style.sizeOneKeepsEnd) {
      plan->keepEnd = true;
      const uint64_t moved = MovedStart(plan->start, plan->offset);
      if (moved >= plan->end) {
        FDISK_UNIT_ERROR(m_style.unit, 1);
        return FDISK_E_INVALID_PARAMETER;
      }
      plan->size = plan->end - moved;
    }
    return FDISK_OK;
  }
  // Without a request: the limits, as far as the room behind reaches.
  const ResizeBounds& bounds = plan->bounds;
  CTablePartItem* next = plan->next;
  uint64_t farEnd = !next ? bounds.lastEnd : next->IsFree() ? next->End() : plan->end;
  if (farEnd > bounds.ceiling) farEnd = bounds.ceiling;
  if (m_style.limitsKeepStart) {
    plan->size = farEnd > plan->start ? farEnd - plan->start : plan->length;
    if (plan->size < plan->length) plan->size = plan->length;
  } else {
    CTablePartItem* prev = plan->prev;
    if (prev && prev->IsFree()) plan->offset = -static_cast<int64_t>(plan->start - prev->Start());
    plan->size = farEnd - MovedStart(plan->start, plan->offset);
  }
  return FDISK_OK;
}

uint32_t CTableDiskItem::PlaceExtent(const CTablePartItem* item, const FDISK_RESIZE_MOVE* request,
                                     ResizePlan* plan) {
  const char* unit = m_style.unit;
  const ResizeBounds& bounds = plan->bounds;
  plan->startMoves = plan->offset != 0;
  if (plan->startMoves) {
    plan->newStart = AlignTowardsDiskEnd(plan->newStart);
    plan->lower = LowerBound(plan->prev, bounds);
    if (plan->newStart < plan->lower) plan->newStart = plan->lower;
  }
  if (plan->keepEnd) {
    plan->newEnd = plan->end;
  } else {
    plan->newEnd = SaturatingEnd(plan->newStart, plan->size);
    plan->endMoves = plan->newEnd != plan->end;
    if (plan->endMoves) {
      plan->newEnd = AlignTowardsDiskEnd(plan->newEnd);
      plan->upper = UpperBound(plan->next, bounds);
      if (plan->newEnd > plan->upper) plan->newEnd = plan->upper;
      if (plan->newEnd > bounds.areaEnd) plan->newEnd = bounds.areaEnd;
    }
  }
  // A start moved at or past the far bound leaves no partition at all.
  if (plan->newEnd <= plan->newStart) {
    _FDiskTrace("Impossible to place partition at 0x%llx\n",
                PlannerSectors(plan->newStart, m_sectorShift));
    FDISK_UNIT_ERROR(unit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  // A bound that cuts a growing request back may leave the partition
  // longer than it was, never shorter (a neighbour that overlaps it
  // would otherwise turn a grow into a cut).
  if (request && !plan->keepEnd && static_cast<uint64_t>(request->Size) > plan->length &&
      plan->newEnd - plan->newStart < plan->length) {
    _FDiskTrace("No room to grow partition %u\n", item->Number());
    FDISK_UNIT_ERROR(unit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  plan->offset = static_cast<int64_t>(plan->newStart - plan->start);
  return FDISK_OK;
}

uint32_t CTableDiskItem::ApplyResize(CTablePartItem* item, const ResizePlan& plan) {
  // The table first, then the tree: a table that refuses leaves both as
  // they were.
  const uint64_t newLength = plan.newEnd - plan.newStart;
  if (const uint32_t status = WriteResizedEntry(item, plan.newStart, newLength)) return status;
  item->SetExtent(plan.newStart, newLength);
  item->NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
  if (!m_style.reshapesFreeNeighbours) return FDISK_OK;
  return ReshapeFreeNeighbours(item, plan);
}

uint32_t CTableDiskItem::ReshapeFreeNeighbours(CTablePartItem* item, const ResizePlan& plan) {
  // A free block keeps at least a cylinder, else it goes; a gap beside a
  // partition becomes a free block however small. The table is written
  // already: a block that cannot be made is only missing from the tree.
  CItem* parent = item->GetParent();
  CTablePartItem* prev = plan.prev;
  CTablePartItem* next = plan.next;
  const uint64_t gapFront = plan.startMoves ? plan.newStart - plan.lower : 0;
  const uint64_t gapBehind =
      plan.endMoves && plan.upper > plan.newEnd ? plan.upper - plan.newEnd : 0;
  uint32_t result = FDISK_OK;
  if (plan.startMoves) {
    if (prev && prev->IsFree()) {
      if (gapFront >= m_cylinderBytes && gapFront) {
        prev->SetExtent(prev->Start(), gapFront);
        prev->NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
      } else {
        prev->ReleaseAll(true, false);
      }
    } else if (gapFront) {
      if (CTablePartItem* gap = NewFreeBlock(item, plan.lower, gapFront)) {
        gap->LinkInto(parent, item);
      } else {
        FDISK_UNIT_ERROR(m_style.unit, 2);
        result = FDISK_E_NO_MEMORY;
      }
    }
  }
  if (plan.endMoves) {
    if (next && next->IsFree()) {
      if (gapBehind >= m_cylinderBytes && gapBehind) {
        next->SetExtent(plan.newEnd, gapBehind);
        next->NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
      } else {
        next->ReleaseAll(true, false);
      }
    } else if (gapBehind) {
      if (CTablePartItem* gap = NewFreeBlock(item, plan.newEnd, gapBehind)) {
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
