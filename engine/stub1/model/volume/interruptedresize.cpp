// SPDX-License-Identifier: GPL-2.0-or-later
// The mend of a Mac volume that an interrupted resize left marked.
#include "engine/stub1/model/volume/interruptedresize.h"

#include "compat/omvl/omvl_fs.h"
#include "engine/base/errmap.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/model/part/part.h"

namespace {

// Whether the volume carries the mark; only read.
JRV_STATUS IsMarked(CPartition* part, bool* marked) {
  OMVL::CRWBlock* block = part->GetVolumeRWBlock(RWBlockLoan{.readOnly = true});
  if (!block) return JRV_E_INTERNAL;
  JRV_STATUS rc = JRV_OK;
  {
    BreakGuard guard;
    rc = MapOMVLError(OMVL::IsResizeInterrupted(block, marked));
  }
  // The result is held in rc so that the block is given back on failure too, after the guard's
  // scope has ended.
  part->ReleaseVolumeRWBlock();
  return rc;
}

}  // namespace

JRV_STATUS MendInterruptedResize(CPartition* part, bool* mended) {
  if (mended) *mended = false;
  // A volume that does not qualify also answers JRV_OK, so only *mended tells a caller that
  // something was written.
  if (!part || !part->IsHFS() || part->IsError() || !CBaseObj::IsWriteEnable()) return JRV_OK;
  bool marked = false;
  JRV_STATUS rc = IsMarked(part, &marked);
  if (rc != JRV_OK || !marked) return rc;
  // IsMarked has already returned its read-only loan; writing needs a new one, taken with the lock
  // only once the mark is found.
  OMVL::CRWBlock* block = part->GetVolumeRWBlock(RWBlockLoan{.readOnly = false, .lock = true});
  if (!block) return JRV_E_INTERNAL;
  {
    BreakGuard guard;
    rc = MapOMVLError(OMVL::MendInterruptedResize(block, nullptr));
  }
  part->ReleaseVolumeRWBlock();
  if (rc == JRV_OK && mended) *mended = true;
  return rc;
}
