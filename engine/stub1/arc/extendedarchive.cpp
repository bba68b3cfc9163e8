// SPDX-License-Identifier: GPL-2.0-or-later
// CExtendedPartition: the archive of an extended partition.
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/model/table/extended.h"

JRV_STATUS CExtendedPartition::ArcCreate(CNewArchive*) { return JRV_E_NOT_IMPLEMENTED; }
JRV_STATUS CExtendedPartition::ArcBackup(CNewArchive*, CNewArchive*, float, float) {
  return JRV_E_NOT_IMPLEMENTED;
}
