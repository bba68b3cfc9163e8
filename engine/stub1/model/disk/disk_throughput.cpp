// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: whether a copy may read and write at once. (How fast the disk
// reads and writes is measured by CDiskSpeed, wipe/diskspeed.h; the disk
// keeps what was measured.)
#include "engine/api/vdlocator.h"
#include "engine/stub1/model/copyguard.h"
#include "engine/stub1/model/disk/disk.h"
#include "mirel/errorcodes.h"

// Reading one disk while writing another pays only when they are two
// devices: the same disk, or an image file on some local volume, shares
// the spindle or the queue with the other side.
int CDisk::IsAsyncReasonable(CDisk* other) {
  if (!other) return IsVHD() ? 0 : 1;
  if (other->GetDiskNumber() == GetDiskNumber()) return 0;
  if (other->IsVHD()) {
    const _VIRTUAL_DRIVE_LOCATOR* where = other->GetVhdLocator();
    if (where && where->kind == VDL_FILE && where->file.path[0] != '\0') return 0;
  }
  return CheckCopyVHDToItself(this, other, CopyGuardOptions{}) == JRV_OK ? 1 : 0;
}
