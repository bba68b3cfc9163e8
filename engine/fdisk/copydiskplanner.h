// SPDX-License-Identifier: GPL-2.0-or-later
// The copy-disk planner: where each partition of a source disk goes on a
// target disk, keeping the source positions or packing the partitions on
// whole cylinders of the target, optionally resizing the resizable ones in
// proportion to the room; and the smallest and largest target the
// partitions need. Sizes and positions are target sectors.
#pragma once
#include <cstdint>

#include "engine/fdisk/copydiskfacet.h"

namespace OMVL {
class CMemoryManager;
}

namespace FDISK {

uint32_t CopyDisk_CalculateMinMaxSize(OMVL::CMemoryManager* mm,
                                      const DISK_PARTITIONING_FACET* source,
                                      const _GEOMETRY* target, uint64_t firstUsable,
                                      uint64_t lastUsable, uint64_t* minSize, uint64_t* maxSize);

// *result (null on failure without a plan) is freed with
// FreeDiskPartitioningFacet. The source's planning fields are overwritten.
// 0x8004042A with a facet when, resizing, some partitions do not fit.
uint32_t CopyDisk_CalculatePartitioning(OMVL::CMemoryManager* mm, DISK_PARTITIONING_FACET* source,
                                        bool bResizeProportionaly, bool bAutoConvertToFat32,
                                        bool bAlignPartitions, uint64_t newStart, uint64_t newSize,
                                        const _GEOMETRY* target, uint64_t dstFirstUsableSector,
                                        uint64_t dstLastUsableSector,
                                        DISK_PARTITIONING_FACET** result);
void FreeDiskPartitioningFacet(DISK_PARTITIONING_FACET* facet);

// Hands out (grow) or takes back (shrink) cylinders one at a time, round
// robin over the resizable entries; returns the cylinders left over.
uint64_t CopyDisk_DistributeDelta(uint64_t cylinders, uint64_t cylinderSize,
                                  DISK_PARTITIONING_FACET* facet, bool grow);

void TraceDiskPartitioningFacet(const DISK_PARTITIONING_FACET* facet);
void TraceDiskGeometry(const _GEOMETRY* geometry);

}  // namespace FDISK
