// SPDX-License-Identifier: GPL-2.0-or-later
// The partner of a redistribution: the partition that takes what the left
// one (the Mac side) gives up, or gives what it takes. The allowed actions
// ask it as well as the walk.
#pragma once

#include "prim/ptrslist.h"

class CPartition;

// The partition after left that is its partner, or null; the small
// partitions between the two (Apple Boot, Microsoft reserved), which are
// moved along and never resized, are appended to between when it is given.
CPartition* RedistributionPartner(CPartition* left, PtrsList<CPartition>* between);
