// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: one virtual drive opened or created from a _VIRTUAL_DRIVE_INFO,
// described into the block and, when asked, connected as a disk of the
// model. While a step is planned a new drive lives only in memory (it is
// not committed) and the stored copy of the action learns what the drive
// is, so that the replay at the commit opens the same drive.
#include <cstddef>
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/actblocks_vdrive.h"
#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/questioncodes.h"
#include "engine/base/baseobj.h"
#include "engine/base/enginestate.h"
#include "engine/base/errmap.h"
#include "engine/base/handles.h"
#include "engine/platform/rwblocks/vdlist.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/rwb/rwbplg.h"
#include "engine/stub1/vdrive/localvimrwblock.h"
#include "mirel/mirel.h"
#include "prim/byteorder.h"

namespace {

constexpr uint32_t kDriveSectorSize = 512;
constexpr uint64_t kNoPartSize = ~uint64_t{0};
// A QVHD part below these sizes fits a file of the FAT volume.
constexpr uint64_t kFat32PartBound = 0xFFF00001ull, kFat16PartBound = 0x7FF00001ull;
constexpr uint32_t kMsgFat32Files = 50, kMsgFat16Files = 51;
constexpr uint32_t kQvhdDefaultCipher = 1;
constexpr size_t kQvhdPasswordAt = offsetof(_VIRTUAL_DRIVE_INFO, imagePassword);
constexpr size_t kDiskHandleAt = offsetof(_VIRTUAL_DRIVE_INFO, path) + kVdLocatorDiskHandleAt;

uint8_t* InfoBytes(_VIRTUAL_DRIVE_INFO* info) { return reinterpret_cast<uint8_t*>(info); }

bool IsQvhd(const _VIRTUAL_DRIVE_INFO* info) { return info->containerKind == VD_CONTAINER_QVHD; }

// The unit of a drive's sizes: the QVHD sector size when one is set.
uint32_t SectorSizeOf(const _VIRTUAL_DRIVE_INFO* info) {
  const uint32_t qvhd = VirtualDriveBasicInfo(info)->qvhdSectorSize;
  return IsQvhd(info) && qvhd != 0 ? qvhd : kDriveSectorSize;
}

// The size above the container type's limit is refused; a type whose
// limit is unknown, or a QVHD without a sector size, sets none.
JRV_STATUS CheckSizeLimit(const _VIRTUAL_DRIVE_INFO* info) {
  uint64_t maxSectors = 0;
  if (CStubMan::GetVHDLimits(info->containerKind, nullptr, &maxSectors) != JRV_OK) return JRV_OK;
  if (maxSectors == 0) return JRV_OK;
  const uint64_t unit =
      IsQvhd(info) ? uint64_t{VirtualDriveBasicInfo(info)->qvhdSectorSize} : kDriveSectorSize;
  uint64_t limit = 0;
  if (__builtin_mul_overflow(maxSectors, unit, &limit) || limit == 0) return JRV_OK;
  return uint64_t{info->size} > limit ? JRV_E_VD_SIZE_LIMIT : JRV_OK;
}

// Whether a file of the container's parts fits the FAT volume as it is:
// only a QVHD split into parts small enough does.
bool PartsFitFat(const _VIRTUAL_DRIVE_INFO* info, CPartition* part) {
  const uint64_t partSize = info->maxFileSize;
  if (!IsQvhd(info) || partSize == kNoPartSize) return false;
  if (part->IsFAT32()) return partSize < kFat32PartBound;
  if (part->IsFAT16()) return partSize < kFat16PartBound;
  return true;
}

// The user learns that a FAT volume keeps no file above its limit before
// a container goes there; asked while the step is planned only.
JRV_STATUS AskFatTarget(CStubMan* man, _VIRTUAL_DRIVE_INFO* info) {
  CPartition* part = man->SFI_GetPart(&info->path.file);
  if (!part || !part->IsFAT() || PartsFitFat(info, part)) return JRV_OK;
  MESSAGE_BOX_QUESTION question{getMessage(part->IsFAT32() ? kMsgFat32Files : kMsgFat16Files),
                                MESSAGE_BOX_YES_NO};
  return CallCritAns(CRITANS_MESSAGE_BOX, &question) == 1 ? JRV_OK : JRV_E_BROKEN_BY_USER;
}

JRV_STATUS CreateNewVHD(CStubMan* man, _VIRTUAL_DRIVE_INFO* info, bool ask, VIMRWBlock** out) {
  const bool diff = info->base.kind != VDL_NONE;
  JRV_STATUS rc = CheckSizeLimit(info);
  if (rc != JRV_OK) return rc;
  if (info->path.kind != VDL_FILE || (diff && info->base.kind != VDL_FILE))
    return OMVL::OMVL_E_NOT_SUPPORTED;
  if (ask && !diff && !CBaseObj::IsWriteEnable())
    if (JRV_STATUS r = AskFatTarget(man, info)) return r;
  const char* text = info->password;
  if (IsQvhd(info) && InfoBytes(info)[kQvhdPasswordAt] != 0) {
    text = reinterpret_cast<const char*>(InfoBytes(info) + kQvhdPasswordAt);
    if (info->cipherKind == 0) info->cipherKind = kQvhdDefaultCipher;
  }
  const uint32_t sectorSize = SectorSizeOf(info);
  LocalVIMRWBlock* made = nullptr;
  if (diff)
    rc = CreateDiffLocalRWBlock(&info->path.file, &info->base.file, 0, text, kVimPasswordBufferSize,
                                &made);
  else
    rc = CreateLocalRWBlock(&info->path.file, uint64_t{info->size} / sectorSize, sectorSize,
                            VirtualDriveBasicInfo(info), text, kVimPasswordBufferSize, &made);
  if (rc == JRV_OK && !made) rc = JRV_E_INTERNAL;
  if (rc == JRV_OK && CBaseObj::IsWriteEnable()) rc = made->Commit();
  if (rc != JRV_OK) {
    if (made) made->Destroy();
    return rc;
  }
  *out = made;
  return JRV_OK;
}

// What the drive is, into the block.
JRV_STATUS DescribeVHD(VIMRWBlock* drive, _VIRTUAL_DRIVE_INFO* info) {
  FDISK::DISK_INFORMATION params{};
  const uint32_t r = drive->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &params,
                                  sizeof params, nullptr);
  if (r != 0) return MapOMVLError(r);
  drive->GetInfo(VirtualDriveBasicInfo(info));
  info->size = uint64_t{params.TotalSectors} * uint32_t{params.BytesPerSector};
  if (drive->GetType() == VDL_FILE)
    if (auto* local = dynamic_cast<LocalVIMRWBlock*>(drive))
      info->totalFileSize = local->GetTotalFileSize();
  return JRV_OK;
}

// The stored copy of the action opens the same drive at the commit: what
// the drive is, and partitions by their identifiers.
void UpdateStoredVHD(_VIRTUAL_DRIVE_INFO* info, _STUBACTION* stored) {
  if (!stored || !stored->params || stored->length < sizeof(_VIRTUAL_DRIVE_INFO)) return;
  auto* copy = reinterpret_cast<_VIRTUAL_DRIVE_INFO*>(stored->params);
  if (copy != info) {
    std::memcpy(VirtualDriveBasicInfo(copy), VirtualDriveBasicInfo(info),
                sizeof(_VIRTUAL_DRIVE_BASIC_INFO));
    copy->sizeLimit = uint64_t{info->sizeLimit};
    copy->totalFileSize = uint64_t{info->totalFileSize};
  }
  for (_VIRTUAL_DRIVE_LOCATOR* locator : {&copy->path, &copy->base}) {
    if (locator->kind != VDL_FILE || locator->file.kind == SFI_HOST_PATH) continue;
    const uint64_t handle = locator->file.partHandle;
    if (handle == 0) continue;
    ObjID_tag id = locator->file.partId;
    if (CStubManBase::GetObjID(handle, &id) == JRV_OK) locator->file.partId = id;
    locator->file.partHandle = 0;
  }
}

}  // namespace

JRV_STATUS CStubMan::CreateVHD(_VIRTUAL_DRIVE_INFO* info, bool connect, _STUBACTION* stored,
                               bool reInitCheck, bool ask) {
  CComputer* computer = GetComputer();
  if (!computer) return JRV_E_BAD_COMPUTER;
  if (!info) return JRV_E_BAD_PARAMETER;
  if (!g_VDList) return JRV_E_INTERNAL;
  ReleaseOpenArchiveComputers();
  const uint32_t mode = info->operation;
  FDISK::CDiskRWBlock* diskBlock = SearchRWBlockByLocator(&info->path, nullptr);
  VIMRWBlock* drive = diskBlock ? g_VDList->GetInternalRWBlock(diskBlock) : nullptr;
  // A drive opened here until the list takes it over.
  VIMRWBlock* opened = nullptr;
  bool listed = false;
  JRV_STATUS rc = JRV_OK;
  if (!diskBlock) {
    if (mode == VDOP_CONNECT)
      rc = OpenVIMRWBlockByLocator(&info->path, info->flags, 0, info->password,
                                   kVimPasswordBufferSize, &opened,
                                   reinterpret_cast<_EXTERNAL_ERROR*>(info->pluginReport));
    else if (mode == VDOP_CREATE)
      rc = CreateNewVHD(this, info, ask, &opened);
    else
      rc = JRV_E_BAD_PARAMETER;
    if (rc == JRV_OK && !opened) rc = JRV_E_NOT_IMPLEMENTED;
    drive = opened;
  } else if (!drive) {
    rc = JRV_E_INTERNAL;
  }
  if (rc == JRV_OK) rc = DescribeVHD(drive, info);
  if (rc == JRV_OK && connect) {
    if (opened) {
      uint32_t number = 0;
      while (computer->GetDiskByNumber(number)) ++number;
      const uint32_t r = g_VDList->AddDrive(opened, number, &info->path, &diskBlock);
      if (r != 0) rc = MapOMVLError(r);
      listed = rc == JRV_OK && diskBlock;
    } else {
      if (computer->GetDiskByRWBlock(diskBlock)) {
        if (mode == VDOP_CREATE)
          connect = false;
        else
          rc = JRV_E_IMAGE_ALREADY_CONNECTED;
      }
      if (rc == JRV_OK && CBaseObj::IsWriteEnable() && mode == VDOP_CREATE) rc = drive->Commit();
    }
    if (rc == JRV_OK && connect) {
      rc = stubConnectVHD(1, &diskBlock, nullptr);
      if (rc == JRV_OK) {
        // The drive is the list's from here on.
        opened = nullptr;
        listed = false;
        if (reInitCheck && CBaseObj::IsWriteEnable())
          CheckNeedReInitStub_AfterConnectOrDisconnectVHD(true);
      }
    }
  }
  if (rc == JRV_OK) {
    CDisk* disk = diskBlock ? computer->GetDiskByRWBlock(diskBlock) : nullptr;
    le::put<uint64_t>(InfoBytes(info) + kDiskHandleAt, disk ? HandleOf(disk) : 0);
    UpdateStoredVHD(info, stored);
  }
  if (opened) {
    if (listed)
      g_VDList->RemoveDrive(diskBlock, 1);
    else
      opened->Destroy();
  }
  return rc;
}
