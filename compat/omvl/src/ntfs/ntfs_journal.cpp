// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/ntfs/ntfs_journal.h"

#include <cerrno>
#include <memory>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/trace.h"
#include "compat/omvl/src/ntfs/ntfs_device.h"
#include "compat/omvl/src/ntfs/ntfs_lib.h"
#include "compat/omvl/src/ntfs/ntfs_rwblock.h"
#include "compat/omvl/src/ntfs/ntfs_volume.h"
#include "compat/omvl/src/ntfs/ntfs_walk.h"

namespace omvl {

using namespace OMVL;

namespace {

uint32_t MountFailure(int err) {
  if (err == EINVAL) return OMVL_E_UNKNOWN_FS;
  if (err == EPERM) return OMVL_E_ACCESS_DENIED;  // hibernated, or Windows' cached state
  if (err == EIO) return OMVL_E_BAD_STATE;
  return NtfsErrnoToStatus(err, OMVL_E_READ_DATA);
}

// Phase 1: whether there is anything to clear, through the driver's own
// mount for writing, which mends what a cut left of an earlier run (a
// mirror of $MFT one record behind) and refuses a volume Windows still
// owns for another reason (hibernation). Nothing else is written.
uint32_t JournalIsClean(BlockDev& dev, bool* clean) {
  std::unique_ptr<NtfsVolume> volume;
  if (uint32_t rc = NtfsVolume::Mount(dev, true, &volume)) return rc;
  const uint32_t refusal = volume->WriteRefusal();
  if (refusal && refusal != OMVL_E_JOURNAL_NOT_EMPTY) return refusal;
  *clean = !refusal && NtfsLogFileClean(volume->vol());
  return 0;
}

// Phase 2: the library resets an unclean journal itself while it mounts
// for writing with NTFS_MNT_RECOVER (it offers no way to mark the volume
// first); the dirty mark follows at once. A cut between the two writes
// leaves a volume that mounts but that Windows does not check: the one
// order the library allows.
uint32_t ResetAndMarkDirty(BlockDev& dev) {
  ntfs_device* device = NtfsDeviceAlloc(dev, false);
  if (!device) return OMVL_E_NO_MEMORY;
  ntfs_volume* vol = ntfs_device_mount(device, NTFS_MNT_RECOVER);
  if (!vol) {
    const int err = errno;
    NtfsDeviceFree(device);
    return MountFailure(err);
  }
  uint32_t rc = 0;
  if (!NtfsLogFileClean(vol) && ntfs_logfile_reset(vol) != 0) rc = OMVL_E_WRITE;
  if (!rc && !(vol->flags & VOLUME_IS_DIRTY) &&
      ntfs_volume_write_flags(vol, vol->flags | VOLUME_IS_DIRTY) != 0)
    rc = OMVL_E_WRITE;
  if (ntfs_umount(vol, FALSE) != 0 && !rc) rc = OMVL_E_WRITE;
  return rc;
}

}  // namespace

uint32_t NtfsClearJournal(BlockDev& dev) {
  if (NtfsBlockIsReadOnly(dev)) return OMVL_E_ACCESS_DENIED;
  bool clean = false;
  if (uint32_t rc = JournalIsClean(dev, &clean)) return rc;
  if (clean) return 0;
  if (uint32_t rc = ResetAndMarkDirty(dev)) return rc;
  Trace(
      "ntfs: the journal held changes Windows never replayed: emptied, and the volume "
      "marked for Windows to check\n");
  // Whatever the library did, the journal must now read clean: the
  // caller mounts the volume for writing next.
  if (uint32_t rc = JournalIsClean(dev, &clean)) return rc;
  return clean ? 0 : OMVL_E_JOURNAL_NOT_EMPTY;
}

}  // namespace omvl
