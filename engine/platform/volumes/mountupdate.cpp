// SPDX-License-Identifier: GPL-2.0-or-later
// Re-reading a changed disk.
#include <strings.h>

#include <string>
#include <vector>

#include "compat/disks/diskdev.h"
#include "compat/volumes/devices.h"
#include "compat/volumes/mounts.h"
#include "compat/volumes/parttable.h"
#include "compat/volumes/reread.h"
#include "engine/base/guarded.h"
#include "engine/platform/disks/biotrace.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/disks/dprms.h"
#include "engine/platform/volumes/diskarb.h"
#include "engine/platform/volumes/lockedset.h"
#include "engine/platform/volumes/mountvolume.h"

using compat::volumes::Status;

namespace {

const char* const kNeverMounted[] = {
    "C12A7328-F81F-11D2-BA4B-00A0C93EC93B",  // EFI system partition
    "426F6F74-0000-11AA-AA11-00306543ECAC",  // Apple boot partition
};

// Whether the volume of a partition device may come back, by the type its
// entry in the disk's table has now.
bool Approve(const std::string& disk, const std::string& device) {
  uint32_t number = 0;
  for (const auto& p : compat::volumes::KernelPartitions(disk))
    if (p.device == device) number = p.number;
  if (number == 0) return true;  // the whole disk
  std::vector<compat::volumes::TablePartition> table;
  compat::volumes::ReadPartitionTableOf(disk, &table);
  for (const auto& t : table)
    if (t.number == number) return BioDAMountApprovalCallback(t.typeGuid.c_str()) == 0;
  return true;
}

void Update(diskrec_* rec) {
  const std::string disk = rec->mediaPath;
  const uint32_t unmounted = BioDARunRequest(DA_OP_UNMOUNT, "disk", [&] {
    const Status s = compat::volumes::UnmountDisk(disk, false);
    return s == Status::NotMounted ? Status::Ok : s;
  });
  if (unmounted != 0) _BIOTrace("Error ignored.\n");

  // The engine lets go of the disk first: its own descriptor would stand
  // in the way of the claim.
  compat::disks::CloseDisk(rec->descriptor);
  rec->descriptor = -1;
  if (BioDADiskClaim(disk) != 0) _BIOTrace("Error ignored.\n");
  if (BioDADiskUnclaim(disk) != 0) _BIOTrace("Error ignored.\n");

  const uint32_t mounted = BioDARunRequest(DA_OP_MOUNT, "disk", [&] {
    const Status reread = compat::volumes::RereadPartitions(disk);
    const Status back = compat::volumes::MountDisk(
        disk, [&](const std::string& device) { return Approve(disk, device); });
    return reread != Status::Ok ? reread : back;
  });
  if (mounted != 0) _BIOTrace("Error ignored.\n");
}

}  // namespace

uint32_t BioDAMountApprovalCallback(const char* mediaContent) {
  for (const char* type : kNeverMounted)
    if (mediaContent && strcasecmp(mediaContent, type) == 0) return BIO_DA_EXCLUSIVE;
  return 0;
}

void BIO_UpdateDisk(const dprms_* params) {
  _BIOTrace("Update disk %u...\n", params ? static_cast<uint8_t>(params->driveCode - BaseDrv) : 0u);
  BioTraceLevel level;
  BIO_PrintLockedSet(LockedDisksSet);
  diskrec_* rec = params ? DiskRecordOf(params->driveCode) : nullptr;
  if (!rec) {
    _BIOTrace("Finished. Wrong disk number. Max %u\n", DPrs_Count);
    return;
  }
  if (rec->wholeDiskLock) {
    _BIOTrace("Finished. Disk \"%s\" is locked.\n", rec->mediaPath.c_str());
    return;
  }
  // Without memory for the device names the update stops where it is; a
  // disk let go is opened again by its next transfer.
  if (BioHaveSession()) GuardedVoid([&] { Update(rec); });
  BIO_PrintLockedSet(LockedDisksSet);
  _BIOTrace("Finished.\n");
}
