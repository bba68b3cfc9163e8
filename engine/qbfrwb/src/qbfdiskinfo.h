// SPDX-License-Identifier: GPL-2.0-or-later
// The description a disk made from a layout gives of itself (disk control
// 513): geometry, size and model as the layout records them.
#pragma once
#include "engine/api/fdisk/diskinformation.h"
#include "engine/qbfrwb/src/qbflayout.h"

namespace QBF {

// Clears `info` and fills it from the layout; disk number 0, a fixed disk.
void FillDiskInformation(const QbfLayout& layout, FDISK::DISK_INFORMATION* info);

}  // namespace QBF
