// SPDX-License-Identifier: GPL-2.0-or-later
// The partition-table library's planner for a caller that keeps its own
// model of a disk: where an entry may start and end on the caller's
// working grid, and the extent a move or a resize of the entry gives. The
// caller says where the entry lies (its level, the allocated entries
// around it, the extended partition it lies in or holds) and lends the
// one rule it alone knows, where an entry of its kind may start on its
// grid; everything else (cylinder rounding, the gap before a logical and
// its boot record, the extended partition's bounds, the neighbours) is
// worked out here, in sectors. The planner changes nothing: the caller
// stores the extent and writes the table.
//
// A boundary moved between two entries with a chain of entries between
// them is planned here as a whole (PlanChainShift): where each entry of
// the chain lands before the first of them moves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace FDISK {

// First and last sector of an extent, both inside it.
struct SectorExtent {
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t Length() const { return last - first + 1; }
};

// The caller's working grid.
struct EntryGrid {
  // Sectors of a working cylinder; 0: no grid, positions stay as asked.
  uint64_t cylinder = 0;
  // The last sector an entry may reach.
  uint64_t lastUsable = 0;
  // Where an entry of this kind may start at or after a sector (the first
  // usable sector, the second track, a logical's track after its boot
  // record); the caller's own rule. Unset: where asked.
  std::function<uint64_t(uint64_t)> alignStart;

  uint64_t CylinderEnd(uint64_t sector) const;
  uint64_t PreviousCylinderEnd(uint64_t sector) const;
  uint64_t NextCylinderStart(uint64_t sector) const;
  uint64_t AlignStart(uint64_t sector) const { return alignStart ? alignStart(sector) : sector; }
  // The first start at or after a sector that the grid keeps as it is:
  // the grid's start for it, or the next cylinder's where the grid would
  // place it in front of the sector.
  uint64_t FirstStartFrom(uint64_t sector) const;
};

// Where in the table an entry lies.
enum class EntryLevel {
  primary,   // an entry of sector 0 or of the GPT
  logical,   // inside the extended partition, behind its own boot record
  extended,  // the extended partition, which holds the logicals
};

// The entry's surroundings; every neighbour named is an allocated entry.
struct EntrySurroundings {
  EntryLevel level = EntryLevel::primary;
  // The end of the allocated entry in front of it (a logical's: the
  // logical or primary the walk of the disk meets before it).
  std::optional<uint64_t> previousEnd;
  // The start of the allocated entry behind it.
  std::optional<uint64_t> nextStart;
  // A logical's extended partition, and the start of the logical right
  // behind it in that partition when that is allocated (not free space).
  std::optional<SectorExtent> container;
  std::optional<uint64_t> adjacentMemberStart;
  // An extended partition: the first sector of cylinder 1, where it may
  // start at the earliest, and its allocated logicals' first start and
  // last end, which it keeps inside.
  std::optional<uint64_t> secondCylinder;
  std::optional<uint64_t> firstMemberStart;
  std::optional<uint64_t> lastMemberEnd;

  // Sectors from the end of the entry in front to this entry's start at
  // the least: a logical leaves room for its boot record.
  uint64_t GapBefore() const { return level == EntryLevel::logical ? 2 : 1; }
};

// A start on the grid: at or after the entry in front (and its gap), or
// else the grid's first start after that bound; low is the bound when no
// entry lies in front. An extended partition keeps its logicals inside.
uint64_t PlanEntryStart(const EntryGrid& grid, const EntrySurroundings& around, uint64_t wanted,
                        uint64_t low = 0);
// An end on the grid: a cylinder's last sector, inside the usable area, the
// extended partition, and a cylinder short of the entry behind. An
// extended partition keeps its logicals inside.
uint64_t PlanEntryEnd(const EntryGrid& grid, const EntrySurroundings& around, uint64_t wanted);
// The last sector the entry may reach from an end wanted, unrounded: the
// extended partition's end for a logical, the last usable sector, and the
// sector before the entry behind.
uint64_t LastReachable(const EntryGrid& grid, const EntrySurroundings& around, uint64_t wanted);

struct EntryResizeOptions {
  // Round the new end onto the grid (PlanEntryEnd); else it is the last
  // sector the size reaches, as far as the room allows.
  bool alignEnd = false;
};

struct EntryResize {
  bool changes = false;  // the size asked for is not the entry's size
  SectorExtent extent;   // the extent to store (the current one without a change)
  // The size to hand back: what a growth really got, else the size asked.
  uint64_t given = 0;
};

// A resize keeps the start; size 0 is the caller's to refuse.
EntryResize PlanEntryResize(const EntryGrid& grid, const EntrySurroundings& around,
                            const SectorExtent& current, uint64_t size,
                            const EntryResizeOptions& options = {});

struct EntryMove {
  bool moves = false;  // false: the entry stays where it is
  SectorExtent extent;
};

// A move keeps the size. Moving up, an end that would not fit before what
// follows is rounded down and the start follows it back; a move that would
// then go down instead is no move at all.
EntryMove PlanEntryMove(const EntryGrid& grid, const EntrySurroundings& around,
                        const SectorExtent& current, uint64_t wantedStart);

// The boundary between an entry (the left one) and its partner moves: the
// left entry takes a new size from its start, the entries between move
// along unchanged in size, and the partner, the chain's last member, gives
// or takes the room while it keeps its end.
struct ChainShift {
  uint64_t leftStart = 0;
  uint64_t leftSize = 0;  // the left entry's new size
  // The left entry grows: no member moves down. Else it shrinks and no
  // member moves up.
  bool grow = false;
  uint64_t partnerEnd = 0;  // where the partner ends, before and after
  // The sizes the partner's contents allow it.
  uint64_t partnerLeast = 0;
  uint64_t partnerMost = ~0ull;
};

// One entry after the left one, in disk order, the partner last.
struct ChainMember {
  SectorExtent extent;     // where it lies now
  uint64_t gapBefore = 0;  // the free sectors in front of it to keep
};

// Where each of count members lands (out receives count extents): behind
// the one before it, keeping the free space in front of it when that is a
// cylinder or more (less is the slack an earlier rounding left), from the
// grid's first start there, never moving against the boundary. False when
// a member would pass the usable area or the partner would start past its
// end or take a size outside its own; out is then not to be used.
bool PlanChainShift(const EntryGrid& grid, const ChainShift& shift, const ChainMember* members,
                    size_t count, SectorExtent* out);

}  // namespace FDISK
