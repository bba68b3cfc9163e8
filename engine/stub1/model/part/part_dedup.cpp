// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: adding the volume's blocks to the block dedup store. The
// volume is read through a read-only loan of its RW block (a shadow copy
// first where the platform has one) that is given back on every path.
//
// The file-system library of this system has no dedup service and no
// dedup store: once the volume is open the update answers
// JRV_E_NOT_SUPPORTED and the store is not touched.
#include "engine/api/actblocks_dedup.h"
#include "engine/base/globallogs.h"
#include "engine/stub1/model/part/part.h"
#include "mirel/errorcodes.h"

JRV_STATUS CPartition::DedupBaseUpdate(_DEDUP_BASE_INFO* request) {
  if (!IsWriteEnable()) return JRV_OK;
  if (IsProcessOneToOne(true)) return JRV_E_UNKNOWN_FS_TYPE;
  OMVL::CRWBlock* block = GetVolumeRWBlock(VOLACC_READ_ONLY | VOLACC_VSS);
  if (!block) block = GetVolumeRWBlock(VOLACC_READ_ONLY);
  JRV_STATUS rc = JRV_OK;
  if (!block) {
    rc = m_lastError;
    JrvError(rc, "jrv/jrvsdk/stub1/part", 14631);
  }
  if (rc == JRV_OK) {
    (void)request;
    logprintf("CPartition::DedupBaseUpdate: no dedup service in the file-system library.");
    rc = JRV_E_NOT_SUPPORTED;
  }
  if (block) ReleaseVolumeRWBlock();
  return rc;
}
