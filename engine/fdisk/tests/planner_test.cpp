// SPDX-License-Identifier: GPL-2.0-or-later
// The planner for a caller's own model: starts and ends on a 255 x 63
// grid among neighbours, a logical's gap and its extended partition, an
// extended partition that keeps its logicals, and moves that would leave
// no room.
#include <gtest/gtest.h>

#include <vector>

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

// A boundary moved with a chain behind it: each member lands on the grid
// behind the one before, keeps a gap of a cylinder or more, never moves
// against the boundary, and the partner keeps its end within its sizes.
TEST(EntryPlanner, AChainFollowsTheBoundary) {
  using FDISK::ChainMember;
  using FDISK::ChainShift;
  constexpr uint64_t K = kCyl;
  constexpr uint64_t kEnd = 500 * K - 1;
  const struct {
    const char* what;
    ChainShift shift;
    std::vector<ChainMember> members;
    bool fits;
    std::vector<SectorExtent> want;
  } cases[] = {
      {"a shrink ending inside a cylinder: the partner starts on the next",
       {K, 100 * K - 5, false, kEnd, 0, ~0ull},
       {{{200 * K, kEnd}, 0}},
       true,
       {{101 * K, kEnd}}},
      {"a gap under a cylinder is slack and goes; a larger one stays",
       {K, 50 * K, false, kEnd, 0, ~0ull},
       {{{200 * K, 201 * K - 1}, K - 1}, {{203 * K, kEnd}, 2 * K}},
       true,
       {{51 * K, 52 * K - 1}, {54 * K, kEnd}}},
      {"shrinking, a member never moves up",
       {K, 90 * K, false, kEnd, 0, ~0ull},
       {{{101 * K, kEnd}, 20 * K}},
       true,
       {{101 * K, kEnd}}},
      {"growing, a member never moves down",
       {K, 120 * K, true, kEnd, 0, ~0ull},
       {{{150 * K, kEnd}, 0}},
       true,
       {{150 * K, kEnd}}},
      {"growing, the partner gives up its front",
       {K, 300 * K, true, kEnd, 0, ~0ull},
       {{{200 * K, kEnd}, 0}},
       true,
       {{301 * K, kEnd}}},
      {"the partner would start past its end",
       {K, 499 * K, true, kEnd, 0, ~0ull},
       {{{200 * K, kEnd}, 0}},
       false,
       {}},
      {"the partner under its least size",
       {K, 250 * K, true, kEnd, 300 * K, ~0ull},
       {{{200 * K, kEnd}, 0}},
       false,
       {}},
      {"the partner over its largest size",
       {K, 100 * K - 5, false, kEnd, 0, 300 * K},
       {{{200 * K, kEnd}, 0}},
       false,
       {}},
      {"a member past the usable area",
       {K, 1040 * K, true, kLast, 0, ~0ull},
       {{{900 * K, 910 * K - 1}, 0}, {{910 * K, kLast}, 0}},
       false,
       {}},
  };
  for (const auto& c : cases) {
    std::vector<SectorExtent> out(c.members.size());
    EXPECT_EQ(
        FDISK::PlanChainShift(Grid(), c.shift, c.members.data(), c.members.size(), out.data()),
        c.fits)
        << c.what;
    if (!c.fits) continue;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(out[i].first, c.want[i].first) << c.what << ", member " << i;
      EXPECT_EQ(out[i].last, c.want[i].last) << c.what << ", member " << i;
    }
  }
  EXPECT_FALSE(FDISK::PlanChainShift(Grid(), {}, nullptr, 0, nullptr));
}

}  // namespace
