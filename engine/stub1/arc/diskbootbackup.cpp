// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the boot records and the partition layout into an archive.
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/model/disk/disk.h"

JRV_STATUS CDisk::ArcBackupMBR(CArchive*) { return JRV_E_NOT_IMPLEMENTED; }
JRV_STATUS CDisk::ArcBackupFirstTrack(CArchive*) { return JRV_E_NOT_IMPLEMENTED; }
JRV_STATUS CDisk::ArcBackupPartsLayout(CArchive*) { return JRV_E_NOT_IMPLEMENTED; }
uint64_t CDisk::GetNextEPRPosition(uint64_t, const uint8_t*) { return 0; }
