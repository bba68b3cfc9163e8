// SPDX-License-Identifier: GPL-2.0-or-later
// The limits of the boundary between a partition (the left one, the Mac
// side) and its redistribution partner.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CPartition;

// The smallest and largest new size of the left partition, as the walk can
// reach them, and its partner; each output may be null, not all three
// (JRV_E_BAD_PARAMETER). A partition without the redistribution action
// gets JRV_OK and nothing written.
JRV_STATUS RedistributionLimits(CPartition* left, uint64_t* minSize, uint64_t* maxSize,
                                CPartition** partner);
