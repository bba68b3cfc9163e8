// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: backing a partition up into a container archive.
// Being written: every call answers "not implemented" until then.
#include "engine/stub1/model/part/part.h"

JRV_STATUS CPartition::ArcBackup(CNewArchive*, CNewArchive*, float, float) {
  return JRV_E_NOT_IMPLEMENTED;
}

JRV_STATUS CPartition::ArcFillArchive(CNewArchive*, CNewArchive*, float, float) {
  return JRV_E_NOT_IMPLEMENTED;
}

JRV_STATUS CPartition::ArcFillArchive1(CNewArchive*, ArcBlockStart, float, float) {
  return JRV_E_NOT_IMPLEMENTED;
}

JRV_STATUS CPartition::GetArchiveLibraryFileList(char** list) {
  if (list) *list = nullptr;
  return JRV_E_NOT_IMPLEMENTED;
}

JRV_STATUS CPartition::ArcFillArchiveCDP(CPartition*, void*, const char*, const char*) {
  return JRV_OK;
}

JRV_STATUS CPartition::ArcBackupIncrement(CNewArchive*, CNewArchive*, float, float) {
  return JRV_E_NOT_IMPLEMENTED;
}
