// SPDX-License-Identifier: GPL-2.0-or-later
// The first step of making a disk dynamic: its partition table rearranged
// so that one region holds every volume and a reserved area the
// dynamic-disk database, for GPT and MBR disks. No database is written
// here.
#pragma once
#include <cstdint>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/fdisk/diskrwblock.h"

namespace OMVL {
class CMemoryManager;
}

namespace FDISK {

// Every check happens before anything is written; whatever fails, the
// table read first is written back, so a refused or failed preparation
// leaves the disk's table as it was.
uint32_t FormatLdmDiskInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                          const DISK_INFORMATION* info);
// One 0x42 partition from the second track to the end of the disk.
uint32_t FormatMbrDynamicDiskInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                                 const DISK_INFORMATION* info);

}  // namespace FDISK
