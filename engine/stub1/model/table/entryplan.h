// SPDX-License-Identifier: GPL-2.0-or-later
// What the partition-table library's planner is told about a partition of
// the model: the disk's working grid with the disk's own start rule, and
// where the partition lies among the allocated entries of its disk and
// its extended partition.
#pragma once

#include "engine/fdisk/planner.h"

class CDisk;
class CPartition;

namespace entryplan {

FDISK::EntryGrid GridOf(CPartition* part, CDisk* disk);
FDISK::EntrySurroundings SurroundingsOf(CPartition* part, CDisk* disk);
inline FDISK::SectorExtent ExtentOf(uint64_t first, uint64_t last) { return {first, last}; }

}  // namespace entryplan
