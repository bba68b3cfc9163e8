// SPDX-License-Identifier: GPL-2.0-or-later
// CBasicVolume: formatting a partition, in two passes. While the action is
// recorded the model only takes the new file system (after the user
// confirmed); when the step is applied the file-system library writes it
// and the model is read back from the volume.
#include <cstring>

#include "engine/api/actcodes.h"
#include "engine/platform/volumes/mountvolume.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/partbas.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "mirel/errorcodes.h"

namespace {

constexpr uint16_t kNewNtfsVersion = 0x102;
constexpr uint32_t kBuiltInFormatBit = 1u << 1;  // W1: try the built-in formatter first
constexpr int kDiskHasBootable = 0;              // DoesContainPart: a bootable partition

}  // namespace

JRV_STATUS CBasicVolume::RecordFormat(_PARTITION_INFO* request, int confirm) {
  JRV_STATUS rc = JRV_OK;
  if (confirm) rc = CheckWarning(Code(ActCode::formatPartition), request->FSType);
  if (rc != JRV_OK) return rc;
  std::memset(m_label, 0, sizeof m_label);
  request->VolumeLabel[sizeof request->VolumeLabel - 1] = '\0';
  uint32_t code = JRV_OK;
  if (IsFsTypeSupportLabel(request->FSType, reinterpret_cast<const uint8_t*>(request->VolumeLabel),
                           &code)) {
    if (code != JRV_OK) return code;
    std::memcpy(m_label, request->VolumeLabel, sizeof m_label);
    CorrectLabelSize(request->FSType, m_label);
    std::memcpy(m_info.VolumeLabel, m_label, sizeof m_label);
  }
  m_info.stateFlags = uint64_t(m_info.stateFlags) | PINFO_FORMATTED;
  m_info.FSType = request->FSType;
  m_info.FATCount = request->FATCount;
  m_info.ReservedSectors = uint32_t(request->ReservedSectors);
  m_info.RootEnries = uint32_t(request->RootEnries);
  m_info.ClusterSize = uint32_t(request->ClusterSize);
  m_info.UsedSize = 0;
  // Until the volume is read, a share of the size stands for what its
  // structures will take.
  const uint8_t t = request->FSType;
  const bool large =
      t == FS_NTFS || t == FS_HFSPLUS || t == FS_EXT2 || t == FS_EXT3 || t == FS_EXT4;
  m_info.minSize = large ? GetSize() / 10 : GetSize() / 100;
  if (t == FS_NTFS) m_ntfsVersion = kNewNtfsVersion;
  if (m_fileSystem) m_fileSystem->SetInfo(&m_info);
  return JRV_OK;
}

JRV_STATUS CBasicVolume::ApplyFormat(_PARTITION_INFO* request, uint8_t versionClass, int quick) {
  request->VolumeLabel[sizeof request->VolumeLabel - 1] = '\0';
  CorrectLabelSize(request->FSType, request->VolumeLabel);
  auto* label = reinterpret_cast<uint8_t*>(request->VolumeLabel);
  JRV_STATUS rc = JRV_E_NOT_SUPPORTED;
  if (uint32_t(request->actFlags[1]) & kBuiltInFormatBit)
    rc = FormatBuiltIn(request->FSType, label, uint32_t(request->ClusterSize), quick);
  if (rc != JRV_OK) {
    bool supported = false;
    rc = FormatOmvlSdk(request->FSType, label, uint32_t(request->ClusterSize), quick, supported,
                       versionClass);
  }
  if (uint16_t(m_info.deviceCode) != 0)
    PartMount(m_info.deviceCode, m_mountPath, sizeof m_mountPath);
  if (rc == JRV_OK) std::memcpy(m_label, request->VolumeLabel, sizeof m_label);
  return rc;
}

void CBasicVolume::ApplyBootAndHidden(const _PARTITION_INFO* request, CDisk* disk) {
  const uint64_t asked = request->stateFlags;
  if ((asked & PINFO_BOOTABLE) && IsPrimary() && !IsExtended() && !IsBootable()) {
    if (disk->DoesContainPart(kDiskHasBootable, nullptr))
      for (CPartition* p = disk->GetFirstPartition(); p; p = disk->GetNextPartition(p))
        if (p->IsBootable()) p->MakeNotBootable(0);
    if (!disk->DoesContainPart(kDiskHasBootable, nullptr)) MakeBootable(0);
  }
  if ((asked & PINFO_HIDDEN) && !IsHidden()) HidePartition();
}

JRV_STATUS CBasicVolume::Format(_PARTITION_INFO* request, uint8_t versionClass,
                                const FormatOptions& options) {
  if (!request) return JRV_E_BAD_PARAMETER;
  const bool applying = IsWriteEnable() != 0;
  JRV_STATUS rc = applying ? ApplyFormat(request, versionClass, options.surfaceTest ? 1 : 0)
                           : RecordFormat(request, options.confirm ? 1 : 0);
  CDisk* disk = rc == JRV_OK ? GetDisk() : nullptr;
  if (rc == JRV_OK && !disk) rc = JRV_E_DISK_NOT_VALID;
  if (rc != JRV_OK) return rc;

  ApplyBootAndHidden(request, disk);
  m_info.FSType = request->FSType;
  // Only an entry of an MBR (or of the hybrid MBR) has a type byte; the
  // GPT type follows in CorrectPartIDByFSType.
  if (disk->IsMBR() || IsRetained()) SetPartType(GetTypeByFSType(request->FSType));
  m_backupKist = CPartition::IsBackupKist(this) ? 1 : 0;
  CorrectPartIDByFSType();
  if (!applying) return JRV_OK;
  if (disk->IsGPT() && !options.deferCommit) CTableCommit(*disk).Commit();
  m_ntfsVersion = 0;  // read again from the new volume
  rc = ReinitInfo(false);
  return rc == JRV_E_UNKNOWN_FS_TYPE ? JRV_OK : rc;
}
