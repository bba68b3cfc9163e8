// SPDX-License-Identifier: GPL-2.0-or-later
// The planner of planner.h: starts and ends on a caller's working grid and
// the extents of a move or resize. What holds: a planned extent never
// reaches past the usable area, past a logical's extended partition or
// over the allocated entry behind it, and an extended partition never
// leaves one of its logicals outside; a chain's partner keeps its end.
#include "engine/fdisk/planner.h"

namespace FDISK {

uint64_t EntryGrid::CylinderEnd(uint64_t sector) const {
  return cylinder ? sector / cylinder * cylinder + cylinder - 1 : sector;
}

uint64_t EntryGrid::PreviousCylinderEnd(uint64_t sector) const {
  if (!cylinder) return sector;
  const uint64_t index = sector / cylinder;
  return (index ? index - 1 : 0) * cylinder + cylinder - 1;
}

uint64_t EntryGrid::NextCylinderStart(uint64_t sector) const {
  return cylinder ? (sector / cylinder + 1) * cylinder : sector;
}

uint64_t EntryGrid::FirstStartFrom(uint64_t sector) const {
  uint64_t start = AlignStart(sector);
  if (start < sector) {
    start = AlignStart(sector + (cylinder ? cylinder - 1 : 0));
    if (start < sector) start = sector;
  }
  return start;
}

uint64_t PlanEntryStart(const EntryGrid& grid, const EntrySurroundings& around, uint64_t wanted,
                        uint64_t low) {
  const uint64_t bound = around.previousEnd ? *around.previousEnd + around.GapBefore() : low;
  uint64_t start = grid.AlignStart(wanted);
  if (start < bound) start = grid.AlignStart(grid.NextCylinderStart(bound));
  if (around.secondCylinder && start < *around.secondCylinder) start = *around.secondCylinder;
  if (around.firstMemberStart && start >= *around.firstMemberStart)
    start = *around.firstMemberStart - 1;
  return start;
}

uint64_t PlanEntryEnd(const EntryGrid& grid, const EntrySurroundings& around, uint64_t wanted) {
  uint64_t end = grid.CylinderEnd(wanted);
  const uint64_t last = grid.lastUsable;
  // The usable area's end when it ends a cylinder, else the cylinder before.
  if (end > last) end = grid.CylinderEnd(last) <= last ? last : grid.PreviousCylinderEnd(last);
  if (around.level == EntryLevel::logical && around.container) {
    if (end > around.container->last) end = around.container->last;
    // The next logical's boot record lies in the sector before it.
    if (around.adjacentMemberStart && end + 1 >= *around.adjacentMemberStart)
      end = grid.PreviousCylinderEnd(*around.adjacentMemberStart - 1);
  }
  if (around.nextStart && end >= *around.nextStart)
    end = grid.PreviousCylinderEnd(*around.nextStart);
  if (around.lastMemberEnd && *around.lastMemberEnd >= end) end = *around.lastMemberEnd;
  return end;
}

uint64_t LastReachable(const EntryGrid& grid, const EntrySurroundings& around, uint64_t wanted) {
  uint64_t end = wanted;
  if (around.level == EntryLevel::logical && around.container && end > around.container->last)
    end = around.container->last;
  if (end > grid.lastUsable) end = grid.lastUsable;
  if (around.nextStart && *around.nextStart > 0 && end >= *around.nextStart)
    end = *around.nextStart - 1;
  return end;
}

EntryResize PlanEntryResize(const EntryGrid& grid, const EntrySurroundings& around,
                            const SectorExtent& current, uint64_t size,
                            const EntryResizeOptions& options) {
  EntryResize plan;
  plan.extent = current;
  plan.given = size;
  const uint64_t start = current.first;
  const uint64_t wanted = start + size - 1 < start ? ~0ull : start + size - 1;
  const uint64_t fitted = LastReachable(grid, around, wanted) - start + 1;
  if (size == current.Length()) return plan;
  plan.changes = true;
  uint64_t end = start + fitted - 1;
  if (options.alignEnd) end = PlanEntryEnd(grid, around, end);
  plan.extent.last = end;
  if (size > current.Length()) plan.given = end - start + 1;
  return plan;
}

EntryMove PlanEntryMove(const EntryGrid& grid, const EntrySurroundings& around,
                        const SectorExtent& current, uint64_t wantedStart) {
  EntryMove plan;
  plan.extent = current;
  const uint64_t oldStart = current.first;
  const uint64_t size = current.Length();
  uint64_t newStart = PlanEntryStart(grid, around, wantedStart);
  if (newStart == oldStart) return plan;
  uint64_t newEnd = newStart + size - 1;
  if (newStart > oldStart) {
    // An end that fits stays where it was asked for: aligning it down
    // would only cut the move short.
    const uint64_t end = PlanEntryEnd(grid, around, newEnd);
    if (end < newEnd && LastReachable(grid, around, newEnd) < newEnd) {
      if (end + 1 < size || end - size + 1 < oldStart) return plan;
      newEnd = end;
      newStart = end - size + 1;
    }
  }
  plan.moves = true;
  plan.extent = {newStart, newEnd};
  return plan;
}

bool PlanChainShift(const EntryGrid& grid, const ChainShift& shift, const ChainMember* members,
                    size_t count, SectorExtent* out) {
  if (!members || !out || count == 0) return false;
  uint64_t next = shift.leftStart + shift.leftSize;
  for (size_t i = 0; i < count; ++i) {
    const SectorExtent& now = members[i].extent;
    const uint64_t before = members[i].gapBefore;
    const uint64_t gap = grid.cylinder == 0 || before >= grid.cylinder ? before : 0;
    uint64_t start = grid.FirstStartFrom(next + gap);
    // A member moves only the way the boundary goes.
    if (shift.grow ? start < now.first : start > now.first) start = now.first;
    uint64_t size = now.Length();
    if (i + 1 == count) {
      if (start > shift.partnerEnd) return false;
      size = shift.partnerEnd - start + 1;
    } else if (start + size - 1 > grid.lastUsable) {
      return false;
    }
    out[i] = {start, start + size - 1};
    next = start + size;
  }
  const uint64_t partnerSize = out[count - 1].Length();
  return partnerSize >= shift.partnerLeast && partnerSize <= shift.partnerMost;
}

}  // namespace FDISK
