// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/ntfs/ntfs_handles.h"

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/core/trace.h"
#include "compat/omvl/src/ntfs/ntfs_volume.h"

namespace omvl {

using namespace OMVL;

namespace {

// What the library's close writes back before it frees an inode.
bool Unwritten(ntfs_inode* ni) {
  if (NInoDirty(ni) || NInoAttrListDirty(ni)) return true;
  for (s32 i = 0; i < ni->nr_extents; ++i)
    if (NInoDirty(ni->extent_nis[i])) return true;
  return false;
}

void Forget(ntfs_inode* ni) {
  NInoClearDirty(ni);
  NInoAttrListClearDirty(ni);
  NInoFileNameClearDirty(ni);
  for (s32 i = 0; i < ni->nr_extents; ++i) NInoClearDirty(ni->extent_nis[i]);
}

}  // namespace

uint32_t NtfsSyncOrForget(ntfs_inode* ni) {
  if (!ni || !Unwritten(ni)) return 0;
  if (ntfs_inode_sync(ni) == 0) return 0;
  const uint32_t rc = NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  Trace("ntfs: record %llu could not be written back; its changes are dropped\n",
        static_cast<unsigned long long>(ni->mft_no));
  Forget(ni);
  return rc;
}

uint32_t NtfsCloseInode(ntfs_inode* ni) {
  if (!ni) return 0;
  // Written back (or given up) first: the library's close then has
  // nothing left to write, so it cannot fail and keep the inode.
  uint32_t rc = NtfsSyncOrForget(ni);
  if (ntfs_inode_close(ni) && !rc) rc = NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  return rc;
}

}  // namespace omvl
