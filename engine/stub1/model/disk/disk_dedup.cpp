// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the block dedup store updated from every partition of the disk.
// A partition whose file system cannot be read is passed over; the first
// other failure is the result, and a cancel by the user ends the walk.
#include "engine/base/globallogs.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"

JRV_STATUS CDisk::DedupBaseUpdate(_DEDUP_BASE_INFO* request) {
  if (!IsWriteEnable()) return JRV_OK;
  JRV_STATUS result = JRV_OK;
  for (CPartition* part = GetFirstNotFreePartitionEx(); part;
       part = GetNextNotFreePartitionEx(part)) {
    const JRV_STATUS rc = part->DedupBaseUpdate(request);
    if (rc == JRV_OK) continue;
    logprintf("CDisk::DedupBaseUpdate: disk %u, partition %u at 0x%llx: error 0x%x.",
              GetDiskNumber(), part->GetPartNumber(),
              static_cast<unsigned long long>(part->GetStart()), rc);
    // The user's stop ends the walk even after another partition failed:
    // it is the answer, the earlier failure is in the log.
    if (rc == JRV_E_BROKEN_BY_USER) return rc;
    if (rc != JRV_E_UNKNOWN_FS_TYPE && result == JRV_OK) result = rc;
  }
  return result;
}
