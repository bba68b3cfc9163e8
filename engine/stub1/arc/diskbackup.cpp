// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: backing a whole disk up into a disk archive, the sizes such a
// backup is expected to take, and the walk of a disk in disk order.
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/model/disk/disk.h"

JRV_STATUS CDisk::ArcBackup(CNewArchive*, CNewArchive*, float, float) {
  return JRV_E_NOT_IMPLEMENTED;
}
uint64_t CDisk::GetBackupSizeBytes(void*) { return 0; }
uint64_t CDisk::ArcPredictArchiveSize(uint8_t, uint8_t, CNewArchive*) { return 0; }
JRV_STATUS CDisk::SubArcFillBackupInfo(CNewArchive*, CNewArchive*, CPartition*) {
  return JRV_E_NOT_IMPLEMENTED;
}
JRV_STATUS CDisk::DiskFillBackupIndexBlock(CArchive*) { return JRV_E_NOT_IMPLEMENTED; }
CPartition* GetNextPartition(CDisk*, CPartition*) { return nullptr; }
