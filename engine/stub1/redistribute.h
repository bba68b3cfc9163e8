// SPDX-License-Identifier: GPL-2.0-or-later
// The walk that moves the boundary between the Mac partition and its
// Windows partner, shared by the plain form and the CoreStorage form (whose
// Mac partition is resized as a whole stack).
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CDisk;
class CPartition;

// The size the left partition is asked for: a whole number of 4 KiB units
// (rounded up; rounded down instead where rounding up would pass the
// maximum), inside [minSize, maxSize] (the maximum only when both sides
// change). A request outside the limits is refused with
// JRV_E_OUT_OF_RANGE and *out is left alone.
JRV_STATUS RedistributionSize(uint64_t requested, uint64_t minSize, uint64_t maxSize,
                              uint32_t sectorSize, bool onlyLeft, uint64_t* out);

JRV_STATUS RedistributeWalk(CDisk* disk, CPartition* left, uint64_t size, int onlyLeft,
                            bool coreStorage);
