// SPDX-License-Identifier: GPL-2.0-or-later
// Where a redistribution walk puts each partition, asked of the
// partition-table library's planner, and the sizes the walk can reach.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/stub1/redistribute/redistribute.h"
#include "mirel/errorcodes.h"

class CPartition;

// Where one partition after the left one lands.
struct ChainPlacement {
  CPartition* part;
  uint64_t start;
  uint64_t size;
};

// Where the partitions after the left one (those between, in disk order,
// then the partner) land when the left partition becomes n sectors: each
// keeps the free space before it when that is a cylinder or more (less is
// the slack an earlier alignment left), starts on the disk's grid, never
// passes its old place the wrong way (up when the left partition shrinks,
// down when it grows), and the partner keeps its end. False when that
// leaves the partner outside its own limits.
bool PlanRedistribution(CPartition* left, const std::vector<CPartition*>& after, uint64_t n,
                        std::vector<ChainPlacement>* out);
// The same for a walk a crash cut off, from its recorded plan: the gaps
// and the partner's end as they were before the walk began, and its
// direction, not as the half-done walk left them.
bool PlanRedistributionFrom(const RedistributionPlan& recorded, CPartition* left,
                            const std::vector<CPartition*>& after,
                            std::vector<ChainPlacement>* out);

// The limits as the walk can reach them: the minimum rounded up and the
// maximum down to whole 4 KiB units, the maximum lowered to the largest
// size whose placement still leaves the partner its minimum. min and max
// come in as the partition and its partner report them.
void ReachableRedistributionLimits(CPartition* left, CPartition* partner, uint64_t* minSize,
                                   uint64_t* maxSize);

// The size the left partition is asked for: a whole number of 4 KiB units
// (rounded up; rounded down instead where rounding up would pass the
// maximum), inside [minSize, maxSize] (the maximum only when both sides
// change). A request outside the limits is refused with
// JRV_E_OUT_OF_RANGE and *out is left alone.
JRV_STATUS RedistributionSize(uint64_t requested, uint64_t minSize, uint64_t maxSize,
                              uint32_t sectorSize, bool onlyLeft, uint64_t* out);
