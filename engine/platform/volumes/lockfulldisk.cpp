// SPDX-License-Identifier: GPL-2.0-or-later
// Whole-disk locks. The claim is an exclusive flock held by the disk's own
// descriptor: a second descriptor holding it would keep the engine's own
// read-write open (which takes a shared flock) from the disk.
//
// Giving the disk back shows the system the table the engine committed
// before the engine goes on: the kernel's partitions are re-read and
// waited for, and after the claim is gone the device manager's handling of
// the change. Nothing is waited for by the clock alone: an image file that
// no loop device shows is given back at once.
#include <string>

#include "compat/volumes/claims.h"
#include "compat/volumes/settle.h"
#include "engine/platform/disks/biotrace.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/disks/dprms.h"
#include "engine/platform/volumes/diskarb.h"
#include "engine/platform/volumes/lockedset.h"
#include "engine/platform/volumes/lockvolume.h"
#include "mirel/errorcodes.h"

namespace {

// How long the device manager may take over the events of one disk.
constexpr uint32_t kDeviceManagerMs = 30000;

// The record of params' drive code, or null after tracing why.
diskrec_* WholeDisk(const dprms_* params, const char* wrongFormat) {
  diskrec_* rec = params ? DiskRecordOf(params->driveCode) : nullptr;
  if (!rec) _BIOTrace(wrongFormat, DPrs_Count);
  return rec;
}

uint32_t ClaimWholeDisk(diskrec_* rec) {
  // Writes come after the lock: open for them now, so that reopening
  // later does not drop the claim. A disk that cannot be written (another
  // program of ours works on it) is not claimed.
  if (!DiskReopen(rec, 1) || rec->openMode != 1) return static_cast<uint32_t>(BIO_DA_EXCLUSIVE);
  return compat::volumes::LockDescriptorExclusive(rec->descriptor)
             ? 0u
             : static_cast<uint32_t>(BIO_DA_EXCLUSIVE);
}

// The kernel sees the disk's new table; traced when it does not.
void ShowTable(const diskrec_* rec) {
  if (!compat::volumes::ShowNewTable(rec->mediaPath))
    _BIOTrace("The system does not show the new table of \"%s\" yet.\n", rec->mediaPath.c_str());
}

}  // namespace

int LockFullDisk(const dprms_* params) {
  _BIOTrace("Lock whole disk %u...\n",
            params ? static_cast<uint8_t>(params->driveCode - BaseDrv) : 0u);
  BioTraceLevel level;
  BIO_PrintLockedSet(LockedDisksSet);
  uint32_t result = JRV_E_NO_SUCH_CDROM;  // the number names no disk
  if (diskrec_* rec = WholeDisk(params, "Wrong disk number. Max %u\n")) {
    result = BioHaveSession() ? ClaimWholeDisk(rec) : BIO_DA_ERROR;
    if (result == 0) rec->wholeDiskLock = 1;
  }
  BIO_PrintLockedSet(LockedDisksSet);
  _BIOTrace("Finished. Result: 0x%X (%s).\n", result, result ? "fail" : "success");
  return result == 0 ? 1 : 0;
}

void UnlockFullDisk(const dprms_* params) {
  _BIOTrace("Unlock whole disk %u...\n",
            params ? static_cast<uint8_t>(params->driveCode - BaseDrv) : 0u);
  BioTraceLevel level;
  BIO_PrintLockedSet(LockedDisksSet);
  diskrec_* rec = WholeDisk(params, "Finished. Wrong disk number. Max %u\n");
  if (!rec) return;
  if (!rec->wholeDiskLock) {
    _BIOTrace("Finished. Disk \"%s\" is unlocked already.\n", rec->mediaPath.c_str());
    return;
  }
  rec->wholeDiskLock = 0;
  const bool shown = compat::volumes::SystemShowsDisk(rec->mediaPath);
  if (shown) ShowTable(rec);
  DiskReopen(rec, 0);
  if (!compat::volumes::UnlockDescriptor(rec->descriptor)) _BIOTrace("Error ignored.\n");
  if (shown && !compat::volumes::WaitForDeviceManager(kDeviceManagerMs))
    _BIOTrace("The device manager has not settled.\n");
  BIO_PrintLockedSet(LockedDisksSet);
  _BIOTrace("Finished.\n");
}
