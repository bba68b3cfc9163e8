// SPDX-License-Identifier: GPL-2.0-or-later
// PENDING-COMMIT-MERGE: stand-in for the commit hold until the layout
// commit lands; removed by that merge.
#include "engine/stub1/disk.h"

JRV_STATUS CDisk::DeletePartitionAndDisableCommit(CPartition* part, CJrvRestartSaver*) {
  if (!part) return JRV_E_BAD_PARAMETER;
  part->ExcludeFromCommit(1);
  const JRV_STATUS rc = Commit(0, 0);
  if (rc == JRV_OK) ++m_commitHold;
  else part->ExcludeFromCommit(0);
  return rc;
}

JRV_STATUS CDisk::EnableCommitAndCommitEx(CPartition* part, CJrvRestartSaver*) {
  if (m_commitHold) --m_commitHold;
  if (part) part->ExcludeFromCommit(0);
  return Commit(0, 0);
}
