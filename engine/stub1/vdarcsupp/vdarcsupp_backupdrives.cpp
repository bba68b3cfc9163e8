// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarcsupp/vdarcsupp_backupdrives.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_vdrive.h"
#include "engine/base/logfile.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_connect.h"
#include "engine/stub1/vdrive/localvimrwblock.h"
#include "prim/byteorder.h"

namespace {

constexpr size_t kPasswordChars = 256;
static_assert(sizeof(_VD_BACKUP_TARGET::password) == kPasswordChars + 1);

// Open flags of the connection of a new archive's containers.
constexpr uint32_t kConnectNewArchive = 8;
// VHDX: the block-size field, in MiB.
constexpr uint32_t kVhdxBlockMiB = 1;
constexpr uint32_t kQvhdFlags = 1;
constexpr uint32_t kDefaultCipher = 1;

// The QVHD password of the request, at most kPasswordChars characters.
size_t RequestPasswordLength(const _BACKUP_TO_VIRTUAL_DRIVES_INFO* r) {
  return strnlen(r->target.password, kPasswordChars);
}

// The request's compression level in the container's words.
uint32_t QvhdCompression(uint32_t asked) {
  switch (asked) {
    case 3:
      return 1;
    case 2:
      return 2;
    case 1:
      return 3;
    default:
      return 0;
  }
}

uint32_t SettledCipher(uint32_t asked) { return asked >= 2 && asked <= 4 ? asked : kDefaultCipher; }

void FillQvhd(_BACKUP_TO_VIRTUAL_DRIVES_INFO* request, uint32_t sectorSize,
              _VIRTUAL_DRIVE_BASIC_INFO* basic) {
  const _VD_BACKUP_TARGET& t = request->target;
  uint64_t part = t.maxFileSize;
  if (part < VD_ArcSupp::kVDBackupMinPartSize) part = VD_ArcSupp::kVDBackupMinPartSize;
  basic->qvhdPartSize = part;
  basic->qvhdSectorSize = sectorSize;
  basic->qvhdFlags = kQvhdFlags;
  basic->qvhdCompression = QvhdCompression(t.compression);
  const size_t pwLength = RequestPasswordLength(request);
  if (pwLength == 0) return;
  std::memcpy(basic->password, request->target.password, pwLength);
  basic->password[pwLength] = 0;
  const uint32_t cipher = SettledCipher(request->target.cipherKind);
  request->target.cipherKind = cipher;
  basic->qvhdCipher = cipher;
}

}  // namespace

namespace VD_ArcSupp {

JRV_STATUS VD_ArcSupp_FillBackupDriveInfo(_BACKUP_TO_VIRTUAL_DRIVES_INFO* request,
                                          const BackupPlace& place, uint32_t k, uint64_t diskBytes,
                                          uint32_t sectorSize, _VIRTUAL_DRIVE_INFO* info) {
  if (!request || !info || !place.folder || !place.name) return JRV_E_BAD_PARAMETER;
  std::memset(info, 0, sizeof *info);
  const uint32_t type = request->target.containerKind;
  char path[kVDArcPathBytes] = {};
  std::strncpy(path, place.folder, sizeof path - 1);
  if (JRV_STATUS rc = VD_ArcSupp_FormatPath(path, place.name, false, type, k, 0)) return rc;
  info->operation = VDOP_CREATE;
  info->path.kind = VDL_FILE;
  CStubMan::SFI_Create(place.part, path, place.credentials, &info->path.file);
  info->size = diskBytes;
  _VIRTUAL_DRIVE_BASIC_INFO* basic = VirtualDriveBasicInfo(info);
  basic->containerType = type;
  basic->flags = uint32_t{request->target.properties};
  switch (type) {
    case VD_CONTAINER_VMDK:
      basic->vmdkBus = uint32_t{request->target.adapterKind};
      basic->vmdkModel = uint32_t{request->target.adapterSubtype};
      break;
    case VD_CONTAINER_QVHD:
      FillQvhd(request, sectorSize, basic);
      break;
    case VD_CONTAINER_VHDX:
      le::put<uint32_t>(basic->label, kVhdxBlockMiB);
      break;
    default:
      break;
  }
  return JRV_OK;
}

JRV_STATUS VD_ArcSupp_CreateBackupDrives(CStubMan* man, _BACKUP_TO_VIRTUAL_DRIVES_INFO* request,
                                         const BackupPlace& place, CDisk** sources, uint32_t count,
                                         VD_ArcCore::RecordList<char>* paths, CLogFile* log) {
  if (!man || !request || !sources || !paths) return JRV_E_BAD_PARAMETER;
  std::vector<uint8_t> record(sizeof(_VIRTUAL_DRIVE_INFO));
  auto* info = reinterpret_cast<_VIRTUAL_DRIVE_INFO*>(record.data());
  JRV_STATUS rc = JRV_OK;
  for (uint32_t k = 0; k < count && rc == JRV_OK; ++k) {
    CDisk* disk = sources[k];
    if (!disk) return JRV_E_INTERNAL;
    const uint64_t bytes = VD_ArcSupp_DiskDeviceSectors(disk) * disk->GetSectorSize();
    const uint32_t sectorSize =
        request->target.containerKind == VD_CONTAINER_QVHD ? disk->GetSectorSize() : 512;
    rc = VD_ArcSupp_FillBackupDriveInfo(request, place, k, bytes, sectorSize, info);
    if (rc != JRV_OK) return rc;
    auto* path = static_cast<char*>(std::calloc(1, kVDArcPathBytes));
    if (!path) return JRV_E_NO_MEMORY;
    std::memcpy(path, info->path.file.path, strnlen(info->path.file.path, kVDArcPathBytes - 1));
    paths->addToTail(path);
    rc = man->CreateVHD(info, false, nullptr, false, false);
    // A container smaller than its disk would only fail once the copy
    // reached its end: refused before a byte of data is written.
    if (rc == JRV_OK && uint64_t{info->size} < bytes) rc = JRV_E_DISK_TOO_SMALL;
    if (rc == JRV_OK)
      LogPrint(log, "Create virtual drive '%s' (%" PRIu64 " GB) (%u of %u) ... Ok\n", path,
               bytes >> 30, k + 1, count);
    else
      LogPrint(log,
               "!!!Error: Create virtual drive '%s' (%" PRIu64
               " GB) (%u of %u) ... Failed (Result = 0x%x)\n",
               path, bytes >> 30, k + 1, count, rc);
  }
  return rc;
}

JRV_STATUS VD_ArcSupp_ConnectBackupDrives(CStubMan* man,
                                          const _BACKUP_TO_VIRTUAL_DRIVES_INFO* request,
                                          const BackupPlace& place,
                                          VD_ArcCore::RecordList<char>* paths, CDisk** disks,
                                          uint32_t count, CLogFile* log) {
  if (!man || !request || !paths || !disks || count == 0 || paths->getCount() < count)
    return JRV_E_BAD_PARAMETER;
  std::vector<uint8_t> block(VirtualDrivesBlockLength(count), 0);
  auto* drives = reinterpret_cast<_VIRTUAL_DRIVES_INFO*>(block.data());
  // The containers were made by this run and are named by the index only
  // once they are whole and closed: their blocks may be entered together.
  drives->flags = kConnectNewArchive | kLocalRWBlockNewImage;
  drives->count = count;
  if (request->target.containerKind == VD_CONTAINER_QVHD) {
    const size_t n = RequestPasswordLength(request);
    std::memcpy(drives->password, request->target.password, n);
  }
  uint32_t i = 0;
  for (auto it = paths->begin(); it.isValid() && i < count; it++, ++i) {
    _VIRTUAL_DRIVE_LOCATOR* locator = VirtualDrivesLocator(drives, i);
    locator->kind = VDL_FILE;
    CStubMan::SFI_Create(place.part, it.get(), place.credentials, &locator->file);
  }
  const JRV_STATUS rc = VD_ArcSupp_ConnectVHDs(man, drives, disks, count, log, true, true);
  // The password leaves no copy behind in freed memory.
  std::memset(drives->password, 0, sizeof drives->password);
  return rc;
}

}  // namespace VD_ArcSupp
