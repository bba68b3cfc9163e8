// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: a virtual drive copied into another existing drive, and
// converted into a new container of another type. Only what the source's
// container holds is read and written.
#include <cstring>

#include "engine/api/actblocks_vdrive.h"
#include "engine/api/fdisk/diskinformation.h"
#include "engine/base/baseobj.h"
#include "engine/base/errmap.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/manager/vhddriveuse.h"
#include "engine/stub1/vdrive/copyallocateddata.h"
#include "engine/stub1/vdrive/localvimrwblock.h"

namespace {

// Open bits of the source and the target of a copy.
constexpr uint32_t kCopySourceOpen = kLocalRWBlockReadOnly;
constexpr uint32_t kCopyTargetOpen = kLocalRWBlockNoFallback;
constexpr uint32_t kCopySourceBits = VDCOPY_NO_ARCHIVE | VDCOPY_KEEP_ACCESS;
constexpr uint32_t kCopyTargetBits = VDCOPY_NO_ARCHIVE;
constexpr uint32_t kConvertSourceOpen = kLocalRWBlockReadOnly;
// A file no container format claims is read as a raw disk: that is what a
// conversion to a flat drive writes, and what a user has from dd.
constexpr uint32_t kConvertRawSourceOpen =
    kLocalRWBlockReadOnly | kLocalRWBlockRaw | kLocalRWBlockNoArchive;

// The sector size and count the drive reports of itself.
JRV_STATUS DriveGeometry(VIMRWBlock* drive, uint32_t* sectorSize, uint64_t* sectors) {
  FDISK::DISK_INFORMATION info{};
  const uint32_t rc =
      drive->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &info, sizeof info, nullptr);
  if (rc != 0) return MapOMVLError(rc);
  *sectorSize = info.BytesPerSector;
  *sectors = info.TotalSectors;
  return JRV_OK;
}

// The conversion's source: a container, or else a local file that every
// format refused as not its own (no signature), opened as a raw disk. A
// container its format knows but finds damaged fails with that format's
// code and is not retried.
JRV_STATUS AcquireConvertSource(VhdUse& source, const _VIRTUAL_DRIVE_CONVERT_INFO& info) {
  JRV_STATUS rc = source.Acquire(&info.source,
                                 VhdOpen{.flags = kConvertSourceOpen, .text = info.sourcePassword});
  if (rc == JRV_E_UNKNOWN_IMAGE_TYPE && info.source.kind == VDL_FILE)
    rc = source.Acquire(&info.source,
                        VhdOpen{.flags = kConvertRawSourceOpen, .text = info.sourcePassword});
  return rc;
}

}  // namespace

JRV_STATUS CStubMan::CopyVHD(_VIRTUAL_DRIVE_COPY_INFO* info) {
  if (!info) return JRV_E_BAD_PARAMETER;
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  const uint32_t flags = info->flags;
  VhdUse source, target;
  JRV_STATUS rc = source.Acquire(
      &info->source,
      VhdOpen{.flags = kCopySourceOpen | (flags & kCopySourceBits), .text = info->sourcePassword});
  if (rc == JRV_OK)
    rc = target.Acquire(&info->target, VhdOpen{.flags = kCopyTargetOpen | (flags & kCopyTargetBits),
                                               .text = info->targetPassword});
  if (rc == JRV_OK) rc = CopyAllocatedData(target.Block(), source.Block());
  // Everything copied reaches the target's files before the source goes.
  KeepFirst(rc, target.Release());
  if (rc == JRV_OK && (flags & VDCOPY_MOVE))
    if (LocalVIMRWBlock* local = source.Local()) rc = local->SetDelete();
  KeepFirst(rc, source.Release());
  return rc;
}

JRV_STATUS CStubMan::ConvertVHD(_VIRTUAL_DRIVE_CONVERT_INFO* info) {
  if (!info) return JRV_E_BAD_PARAMETER;
  if (info->targetLocator.kind != VDL_FILE) return JRV_E_BAD_PARAMETER;
  VhdUse source;
  JRV_STATUS rc = AcquireConvertSource(source, *info);
  uint32_t sectorSize = 0;
  uint64_t sectors = 0;
  if (rc == JRV_OK) rc = DriveGeometry(source.Block(), &sectorSize, &sectors);
  if (rc == JRV_OK && CBaseObj::IsWriteEnable()) {
    _VIRTUAL_DRIVE_BASIC_INFO description = info->target;
    LocalVIMRWBlock* made = nullptr;
    rc = CreateLocalRWBlock(&info->targetLocator.file, sectors, sectorSize, &description,
                            info->targetPassword, kVimPasswordBufferSize, &made);
    VhdUse target;
    if (made) target.Adopt(made);
    if (rc == JRV_OK) rc = made->Commit();
    if (rc == JRV_OK) rc = CopyAllocatedData(made, source.Block());
    KeepFirst(rc, target.Release());
  }
  KeepFirst(rc, source.Release());
  return rc;
}
