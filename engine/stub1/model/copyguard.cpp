// SPDX-License-Identifier: GPL-2.0-or-later
// The guard every copy asks before it starts (copyguard.h).
#include "engine/stub1/model/copyguard.h"

#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "mirel/errorcodes.h"

namespace {

// The partition holding the image of the virtual disk that `object` is or
// lies on; null for objects of real disks.
CPartition* ImageHostOf(CBaseObj* object) {
  if (object->IsDiskObj()) {
    auto* disk = static_cast<CDisk*>(object);
    return disk->IsVHD() ? disk->GetPartByVhdSource() : nullptr;
  }
  if (object->IsPartObj()) {
    auto* part = static_cast<CPartition*>(object);
    CDisk* disk = part->GetDisk();
    return part->IsVHD() && disk ? disk->GetPartByVhdSource() : nullptr;
  }
  return nullptr;
}

// A disk holds the host when it is the host's disk; a partition when it is
// the host itself.
bool HoldsImageHost(CBaseObj* object, CPartition* host) {
  if (!host) return false;
  if (object->IsDiskObj())
    return static_cast<CDisk*>(object)->GetDiskNumber() == host->GetDiskNumber();
  if (object->IsPartObj()) {
    auto* part = static_cast<CPartition*>(object);
    return part->GetDiskNumber() == host->GetDiskNumber() &&
           part->GetPartNumber() == host->GetPartNumber();
  }
  return false;
}

}  // namespace

JRV_STATUS CheckCopyVHDToItself(CBaseObj* source, CBaseObj* destination,
                                const CopyGuardOptions& options) {
  if (!source || !destination) return JRV_OK;
  if (HoldsImageHost(source, ImageHostOf(destination)) && !options.hot)
    return JRV_E_COPY_CONTAINER_TO_ITSELF;
  if (HoldsImageHost(destination, ImageHostOf(source))) {
    // A file copy reaches a destination partition through its mounted file
    // system, which writes around the image file.
    const bool throughLiveFs =
        options.fileCopy && destination->IsPartObj() &&
        CPartition::IsLiveFsAvailable(static_cast<CPartition*>(destination), nullptr);
    if (!throughLiveFs) return JRV_E_COPY_TO_ITSELF;
  }
  return JRV_OK;
}
