// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: restoring a disk archive onto the disk.
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/model/disk/disk.h"

JRV_STATUS CDisk::ArcRestore(CArchive*, float, float) { return JRV_E_NOT_IMPLEMENTED; }
JRV_STATUS CDisk::ArcRestoreDisk(CArchive*, int) { return JRV_E_NOT_IMPLEMENTED; }
JRV_STATUS CDisk::ArcFillDisk(CArchive*, float, float) { return JRV_E_NOT_IMPLEMENTED; }
