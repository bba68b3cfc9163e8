// SPDX-License-Identifier: GPL-2.0-or-later
// A copy-disk request turned into a plan's input: the request checked, the
// target's geometry and receiving area chosen, and the source facet built
// from the request's partitions, in target sectors. The partition-table
// library's planner then places them.
#pragma once
#include <cstdint>

#include "engine/api/actblocks_copy.h"
#include "engine/diskfacet/copydiskoptions.h"
#include "engine/fdisk/copydisk.h"
#include "mirel/errorcodes.h"

class CDisk;
class CStubManBase;

// Entry i of the request (no check of the count).
COPY_PARTITION_INFO* CopyDiskEntry(ACT_COPY_DISK_IOSTRUCT* request, uint32_t i);

// Checks the request and finds its two disks. `length` is the block's:
// a partition count that does not fit in it is refused (0x1101A).
JRV_STATUS CopyDisk_CheckParams(CStubManBase* man, ACT_COPY_DISK_IOSTRUCT* request, uint32_t length,
                                CDisk** source, CDisk** target);

// Options and source facet of a checked request; NewStart and NewSize of
// the request are rewritten with the area chosen. The facet is the
// caller's (diskfacet::FreeFacet).
JRV_STATUS CopyDisk_PrepareParams(CStubManBase* man, ACT_COPY_DISK_IOSTRUCT* request, CDisk* source,
                                  CDisk* target, DISK_PARTITIONING_CALCULATE_OPTIONS* options,
                                  FDISK::DISK_PARTITIONING_FACET** facet);

// The smallest size (source sectors) of each entry's partition, at
// estimatedMinSize: its smallest size on the target, or less when its
// exclusion lists (the entry's joined with the disk's) leave files out
// of a formatted partition that may change size. The answer is that of
// the last estimate asked (0 when none was).
JRV_STATUS CopyDisk_EstimateExclude(CStubManBase* man, ACT_COPY_DISK_IOSTRUCT* request,
                                    uint32_t length);

// Whether a whole-disk copy gives its target the source's geometry (the
// setting "Inherit Geometry").
bool CopyDisk_InheritsGeometry();

// The geometry a copy that names only its two disks plans with: the
// target's working geometry, whose heads and track become the source's
// (the track in target sectors) when the target inherits the source's
// geometry. A geometry without heads or sectors gives 0x10022.
JRV_STATUS CopyDisk_TargetGeometry(CDisk* source, CDisk* target, FDISK::_GEOMETRY* geometry);

JRV_STATUS CopyDisk_CreatePartitioiningFacet(CDisk* source, CDisk* target,
                                             const FDISK::_GEOMETRY& geometry,
                                             ACT_COPY_DISK_IOSTRUCT* request,
                                             FDISK::DISK_PARTITIONING_FACET** out);

// The planned records that are partitions, not free space.
uint32_t CopyDisk_GetNumberOfCopiedParts(const FDISK::DISK_PARTITIONING_FACET* facet);
