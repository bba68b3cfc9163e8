// SPDX-License-Identifier: GPL-2.0-or-later
// The table of a disk as the partition-table library reads it, always in
// the style-independent form: the extended view of a dynamic disk, or the
// MBR view (of an MBR disk or the hybrid MBR of a GPT disk) turned into
// extended entries. The entry count never exceeds what the buffer holds.
#pragma once
#include <cstdint>

#include "engine/fdisk/layout.h"
#include "mirel/errorcodes.h"

class CDisk;

// mbrView: read the MBR view (sector 0 and the boot-record chain) even of
// a GPT disk. 0, the mapped library error, or 0x1001A.
JRV_STATUS ReadLayoutView(CDisk* disk, bool mbrView, FDISK::DRIVE_LAYOUT_INFORMATION_EX** out);
void FreeLayoutView(FDISK::DRIVE_LAYOUT_INFORMATION_EX* layout);
