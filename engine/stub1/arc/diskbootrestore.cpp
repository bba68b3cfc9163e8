// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the boot records and the partition layout back from an archive.
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/model/disk/disk.h"

JRV_STATUS CDisk::ArcRestoreMBR(CArchive*) { return JRV_E_NOT_IMPLEMENTED; }
JRV_STATUS CDisk::ArcRestoreFirstTrack(CArchive*) { return JRV_E_NOT_IMPLEMENTED; }
JRV_STATUS CDisk::ArcRestorePartsLayout(CArchive*) { return JRV_E_NOT_IMPLEMENTED; }
