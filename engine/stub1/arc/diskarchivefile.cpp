// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the container of a disk archive and of its free-space archive.
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/model/disk/disk.h"

JRV_STATUS CDisk::ArcCreate(CNewArchive*) { return JRV_E_NOT_IMPLEMENTED; }
JRV_STATUS CDisk::FreeSpaceArcCreate(CNewArchive*, CPartition*) { return JRV_E_NOT_IMPLEMENTED; }
void CDisk::FormNameForFreeSpace(void*) {}
