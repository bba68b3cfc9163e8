// SPDX-License-Identifier: GPL-2.0-or-later
// The planner for a caller's own model: starts and ends on a 255 x 63
// grid among neighbours, a logical's gap and its extended partition, an
// extended partition that keeps its logicals, and moves that would leave
// no room.
#include <gtest/gtest.h>

#include "engine/fdisk/planner.h"

namespace {

using FDISK::EntryGrid;
using FDISK::EntryLevel;
using FDISK::EntrySurroundings;
using FDISK::SectorExtent;

constexpr uint64_t kCyl = 255 * 63;
constexpr uint64_t kLast = 1044 * kCyl + 5000;  // the usable area ends inside a cylinder

EntryGrid Grid(bool logical = false) {
  EntryGrid grid;
  grid.cylinder = kCyl;
  grid.lastUsable = kLast;
  // A primary starts on a cylinder, a logical one track into it.
  if (logical)
    grid.alignStart = [](uint64_t s) { return s / kCyl * kCyl + 63; };
  else
    grid.alignStart = [](uint64_t s) { return s / kCyl * kCyl; };
  return grid;
}

TEST(EntryPlanner, StartsAndEndsKeepToTheGridAndTheNeighbours) {
  EntrySurroundings primary;
  primary.previousEnd = 10 * kCyl - 1;
  primary.nextStart = 900 * kCyl;
  EntrySurroundings logical;
  logical.level = EntryLevel::logical;
  logical.previousEnd = 916 * kCyl - 1;
  logical.container = SectorExtent{906 * kCyl, 931 * kCyl - 1};
  logical.adjacentMemberStart = 920 * kCyl + 63;
  logical.nextStart = 920 * kCyl + 63;
  const struct {
    const char* what;
    const EntrySurroundings& around;
    bool start, logicalGrid;
    uint64_t wanted, want;
  } cases[] = {
      {"a start inside a cylinder", primary, true, false, 12 * kCyl + 7, 12 * kCyl},
      {"a start over the entry in front", primary, true, false, 100, 11 * kCyl},
      {"a logical one sector behind the one in front", logical, true, true, 915 * kCyl + 100,
       917 * kCyl + 63},
      {"a logical inside its cylinder", logical, true, true, 918 * kCyl + 5, 918 * kCyl + 63},
      {"an end grows to its cylinder's end", primary, false, false, 112 * kCyl + 1, 113 * kCyl - 1},
      {"an end a cylinder short of the next", primary, false, false, 900 * kCyl + 9,
       900 * kCyl - 1},
      {"a logical's end before the next boot record", logical, false, true, 925 * kCyl,
       920 * kCyl - 1},
  };
  for (const auto& c : cases) {
    const EntryGrid grid = Grid(c.logicalGrid);
    const uint64_t got = c.start ? FDISK::PlanEntryStart(grid, c.around, c.wanted)
                                 : FDISK::PlanEntryEnd(grid, c.around, c.wanted);
    EXPECT_EQ(got, c.want) << c.what;
  }
  // Past the usable area, which ends inside a cylinder: the cylinder before.
  EXPECT_EQ(FDISK::PlanEntryEnd(Grid(), EntrySurroundings{}, kLast + 100), 1044 * kCyl - 1);
  EXPECT_EQ(FDISK::LastReachable(Grid(true), logical, ~0ull), 920 * kCyl + 62);
}

TEST(EntryPlanner, AnExtendedPartitionKeepsItsLogicalsInside) {
  EntrySurroundings ext;
  ext.level = EntryLevel::extended;
  ext.secondCylinder = kCyl;
  ext.firstMemberStart = 100 * kCyl + 63;
  ext.lastMemberEnd = 200 * kCyl - 1;
  EXPECT_EQ(FDISK::PlanEntryStart(Grid(), ext, 150 * kCyl), 100 * kCyl + 62);
  EXPECT_EQ(FDISK::PlanEntryStart(Grid(), ext, 0), kCyl);
  EXPECT_EQ(FDISK::PlanEntryEnd(Grid(), ext, 150 * kCyl), 200 * kCyl - 1);
}

TEST(EntryPlanner, MovesAndResizesFitTheRoom) {
  EntrySurroundings around;
  around.previousEnd = 10 * kCyl - 1;
  around.nextStart = 100 * kCyl;
  const SectorExtent current{20 * kCyl, 50 * kCyl - 1};
  // Up as far as the room allows: the end is rounded back to the cylinder
  // before the next entry and the start follows it.
  FDISK::EntryMove move = FDISK::PlanEntryMove(Grid(), around, current, 90 * kCyl);
  EXPECT_TRUE(move.moves);
  EXPECT_EQ(move.extent.first, 70 * kCyl);
  EXPECT_EQ(move.extent.Length(), current.Length());
  // Down: to the cylinder asked for.
  move = FDISK::PlanEntryMove(Grid(), around, current, 15 * kCyl + 3);
  EXPECT_EQ(move.extent.first, 15 * kCyl);
  // Onto its own start: no move.
  EXPECT_FALSE(FDISK::PlanEntryMove(Grid(), around, current, 20 * kCyl + 9).moves);
  // A growth past the next entry gets what fits, and says so.
  FDISK::EntryResize resize = FDISK::PlanEntryResize(Grid(), around, current, 200 * kCyl);
  EXPECT_TRUE(resize.changes);
  EXPECT_EQ(resize.extent.last, 100 * kCyl - 1);
  EXPECT_EQ(resize.given, 80 * kCyl);
  // A shrink keeps the size asked for; aligned, it ends a cylinder.
  resize = FDISK::PlanEntryResize(Grid(), around, current, 10 * kCyl + 5, {.alignEnd = true});
  EXPECT_EQ(resize.extent.last, 31 * kCyl - 1);
  EXPECT_EQ(resize.given, 10 * kCyl + 5);
  EXPECT_FALSE(FDISK::PlanEntryResize(Grid(), around, current, current.Length()).changes);
}

}  // namespace
