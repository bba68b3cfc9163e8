// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the block dedup store updated from every partition of the disk.
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"

JRV_STATUS CDisk::DedupBaseUpdate(_DEDUP_BASE_INFO* request) {
  for (CPartition* part = GetFirstNotFreePartitionEx(); part;
       part = GetNextNotFreePartitionEx(part)) {
    if (const JRV_STATUS rc = part->DedupBaseUpdate(request)) return rc;
  }
  return JRV_OK;
}
