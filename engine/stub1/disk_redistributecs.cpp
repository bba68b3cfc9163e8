// SPDX-License-Identifier: GPL-2.0-or-later
// The redistribution when the Mac partition is a CoreStorage physical volume.
#include "engine/stub1/disk.h"

JRV_STATUS CDisk::RedistributePartitionsCoreStorage(CPartition*, unsigned long long, int) {
  return JRV_E_NOT_IMPLEMENTED;
}

JRV_STATUS CDisk::ResizeCoreStoragePhysicalVolume(CPartition*, const unsigned long long&) {
  return JRV_E_NOT_IMPLEMENTED;
}
