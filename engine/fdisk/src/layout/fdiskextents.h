// SPDX-License-Identifier: GPL-2.0-or-later
// The list of disk areas that hold partitioning metadata.
#pragma once
#include <cstdint>

#include "engine/api/fdisk/diskrwblock.h"
#include "engine/fdisk/dlrecords.h"

namespace OMVL {
class CMemoryManager;
}

namespace FDISK {

// Appends one extent, joining it to the last one when they touch. Count
// always grows by the extents needed, also past the capacity.
void AddFdiskExtent(FDISK_EXTENTS* extents, uint32_t capacity, uint64_t start, uint32_t length);

// Sector 0, the extended boot records of an MBR view, or the GPT headers
// and entry arrays found on the disk (when view and layoutEx are both null
// or the layout is GPT).
uint32_t DlGetFdiskExtents(const DRIVE_LAYOUT_INFORMATION* view,
                           const DRIVE_LAYOUT_INFORMATION_EX* layoutEx, uint32_t sectorShift,
                           CDiskRWBlock* disk, OMVL::CMemoryManager* mm, FDISK_EXTENTS* extents,
                           uint32_t capacity);

}  // namespace FDISK
