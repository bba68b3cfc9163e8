// SPDX-License-Identifier: GPL-2.0-or-later
// The walk that moves the boundary between the Mac partition and its
// Windows partner, shared by the plain form and the CoreStorage form (whose
// Mac partition is resized as a whole stack).
#pragma once
#include <cstdint>
#include <vector>

#include "mirel/errorcodes.h"

class CDisk;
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

JRV_STATUS RedistributeWalk(CDisk* disk, CPartition* left, uint64_t size, int onlyLeft,
                            bool coreStorage);
