// SPDX-License-Identifier: GPL-2.0-or-later
// The free functions of the layout commit.
#pragma once
#include <cstdint>

#include "engine/fdisk/layout.h"
#include "mirel/errorcodes.h"

namespace FDISK {
class IFDiskItem;
}

// Gives every entry of the GPT layout, and of the MBR view when given, a
// number no other entry of the same table has. With renumberAll every GPT
// entry is numbered anew, 1 to n in layout order. The sector size is not
// used.
JRV_STATUS CorrectDriveLayout_PartitionNumber(FDISK::DRIVE_LAYOUT_INFORMATION_EX* layout,
                                              FDISK::DRIVE_LAYOUT_INFORMATION* view,
                                              uint32_t sectorSize, int renumberAll);

// The partition item after item in the library's tree, logical partitions
// included; null after the last.
FDISK::IFDiskItem* FDisk_GetNextPartitionItem(FDISK::IFDiskItem* item);
