// SPDX-License-Identifier: GPL-2.0-or-later
// CDynamicVolume: what a dynamic volume does differently from a partition
// when it is described, formatted, wiped, resized, locked and opened. The
// file system of a volume spread over several disks is one, so a format
// is written once (through the first piece, whose table item opens the
// whole volume) and then every piece reads it back; a piece never opens
// its own sectors as if they were the volume.
#include <cstring>
#include <memory>

#include "engine/api/actcodes.h"
#include "engine/base/globallogs.h"
#include "engine/base/progressteletype.h"
#include "engine/base/stubmanbase.h"
#include "engine/fdisk/items.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/dyninfo.h"
#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "mirel/errorcodes.h"

namespace {

constexpr uint32_t kMsgCreatingFileSystem = 882;
constexpr uint16_t kDynNewNtfsVersion = 0x102;
constexpr uint32_t kBuiltInFormatBit = 1u << 1;  // W1: try the built-in formatter first
constexpr uint8_t kDynamicTypeByte = 0x42;

// A text into a fixed field, cut to fit and zero-filled behind.
void PutField(char* field, size_t size, const char* text) {
  std::memset(field, 0, size);
  if (text) std::memcpy(field, text, strnlen(text, size - 1));
}

}  // namespace

CDynamicVolume::Pieces CDynamicVolume::ValidPieces() {
  Pieces pieces(GetVolumePartitions(nullptr));
  return pieces;
}

JRV_STATUS CDynamicVolume::GetID(ObjID_tag* id) {
  const JRV_STATUS rc = CPartition::GetID(id);
  if (rc == JRV_OK && id) id->volumeGuid = *GetVolumeGUID();
  return rc;
}

JRV_STATUS CDynamicVolume::GetInfo(_PARTITION_INFO* info, const InfoOptions& options) {
  const JRV_STATUS rc = CPartition::GetInfo(info, options);
  if (rc != JRV_OK || !info) return rc;
  CDisk* disk = m_disk;
  uint64_t state = static_cast<uint64_t>(info->stateFlags) | PINFO_DYNAMIC;
  state = IsLvm() ? (state | PINFO_LVM) : (state & ~PINFO_LVM);
  const bool hybrid = disk && disk->IsGPT() && disk->IsRetained();
  state = hybrid ? (state | PINFO_RETAINED) : (state & ~PINFO_RETAINED);
  info->stateFlags = state;
  std::memset(info->dynamicVolumeInfo, 0, sizeof info->dynamicVolumeInfo);
  if (IsLvm()) {
    DynVolumeInfoLvm r{};
    PutField(r.groupName, sizeof r.groupName, m_groupName);
    PutField(r.groupUuid, sizeof r.groupUuid, m_lvmGroupUuid);
    r.groupState = m_groupState;
    PutField(r.volumeName, sizeof r.volumeName, m_volumeName);
    PutField(r.volumeUuid, sizeof r.volumeUuid, m_lvmVolumeUuid);
    PutField(r.segmentName, sizeof r.segmentName, m_segmentName);
    PutField(r.segmentUuid, sizeof r.segmentUuid, m_segmentUuid);
    r.segmentType = m_dynType;
    PutField(r.segmentTypeText, sizeof r.segmentTypeText, GetLvmPartTypeDesc(m_dynType));
    std::memcpy(info->dynamicVolumeInfo, &r, sizeof r);
  } else {
    DynVolumeInfoLdm r{};
    if (disk) r.diskGuid = *disk->GetDiskGUID();
    PutField(r.groupName, sizeof r.groupName, m_groupName);
    r.groupGuid = m_groupGuid;
    r.groupState = m_groupState;
    PutField(r.volumeName, sizeof r.volumeName, m_volumeName);
    r.volumeGuid = *GetVolumeGUID();
    r.layout = m_dynType;
    PutField(r.layoutText, sizeof r.layoutText, GetLdmPartTypeDesc(m_dynType));
    std::memcpy(info->dynamicVolumeInfo, &r, sizeof r);
  }
  return JRV_OK;
}

JRV_STATUS CDynamicVolume::ReinitInfo(bool quiet) {
  if (!quiet) CStub1Teletype(0, kMsgCreatingFileSystem);
  Pieces pieces = ValidPieces();
  if (!pieces) return m_lastError ? m_lastError : JRV_E_INTERNAL;
  JRV_STATUS rc = JRV_OK;
  for (CDynamicVolume** p = pieces.get(); *p; ++p) {
    CDynamicVolume* piece = *p;
    if (!Valid(piece)) continue;
    if (!piece->m_fileSystem) {
      rc = JRV_E_INTERNAL;
      continue;
    }
    // The type byte alone makes the file-system object read the volume.
    auto fresh = std::make_unique<_PARTITION_INFO>();
    fresh->PartMbrType = GetType();
    piece->m_fileSystem->DestroyFileSystem();
    rc = piece->m_fileSystem->CreateFileSystem(fresh.get(), nullptr);
  }
  return rc;
}

JRV_STATUS CDynamicVolume::ApplyFormat(_PARTITION_INFO* request, uint8_t versionClass, int quick) {
  request->VolumeLabel[sizeof request->VolumeLabel - 1] = '\0';
  CorrectLabelSize(request->FSType, request->VolumeLabel);
  auto* label = reinterpret_cast<uint8_t*>(request->VolumeLabel);
  const uint32_t cluster = uint32_t(request->ClusterSize);
  JRV_STATUS rc = JRV_E_NOT_SUPPORTED;
  if (uint32_t(request->actFlags[1]) & kBuiltInFormatBit)
    rc = FormatBuiltIn(request->FSType, label, cluster, quick);
  if (rc != JRV_OK) {
    Pieces pieces = ValidPieces();
    if (!pieces) return m_lastError ? m_lastError : JRV_E_INTERNAL;
    CDynamicVolume* first = pieces[0];
    if (!Valid(first)) return JRV_E_INTERNAL;
    bool supported = false;
    rc = first->FormatOmvlSdk(request->FSType, label, cluster, quick, supported, versionClass);
  }
  if (rc != JRV_OK) return rc;
  std::memcpy(m_label, request->VolumeLabel, sizeof m_label);
  if (GetType() != kDynamicTypeByte) SetType(GetTypeByFSType(request->FSType));
  m_ntfsVersion = 0;  // read again from the new volume
  rc = ReinitInfo(false);
  return rc == JRV_E_UNKNOWN_FS_TYPE ? JRV_OK : rc;
}

JRV_STATUS CDynamicVolume::RecordFormat(_PARTITION_INFO* request, int confirm) {
  JRV_STATUS rc = confirm ? CheckWarning(Code(ActCode::formatPartition), request->FSType) : JRV_OK;
  if (rc != JRV_OK) return rc;
  request->VolumeLabel[sizeof request->VolumeLabel - 1] = '\0';
  // A label the file system refuses is refused before the model changes.
  uint32_t code = JRV_OK;
  const bool takesLabel = IsFsTypeSupportLabel(
      request->FSType, reinterpret_cast<const uint8_t*>(request->VolumeLabel), &code);
  if (takesLabel && code != JRV_OK) return code;
  Pieces pieces = ValidPieces();
  if (!pieces) return m_lastError ? m_lastError : JRV_E_INTERNAL;
  for (CDynamicVolume** p = pieces.get(); *p && rc == JRV_OK; ++p) {
    CDynamicVolume* piece = *p;
    if (!Valid(piece)) continue;
    std::memset(m_label, 0, sizeof m_label);
    std::memset(piece->m_label, 0, sizeof piece->m_label);
    if (takesLabel) {
      std::memcpy(piece->m_label, request->VolumeLabel, sizeof piece->m_label);
      CorrectLabelSize(request->FSType, piece->m_label);
      std::memcpy(piece->m_info.VolumeLabel, piece->m_label, sizeof piece->m_label);
      piece->m_labelRead = 1;
    }
    _PARTITION_INFO& r = piece->m_info;
    r.stateFlags = uint64_t(r.stateFlags) | PINFO_FORMATTED;
    r.FSType = request->FSType;
    r.FATCount = request->FATCount;
    r.ReservedSectors = uint32_t(request->ReservedSectors);
    r.RootEnries = uint32_t(request->RootEnries);
    r.ClusterSize = uint32_t(request->ClusterSize);
    r.UsedSize = uint64_t(request->UsedSize);
    if (request->FSType == FS_NTFS) piece->m_ntfsVersion = kDynNewNtfsVersion;
    if (piece->m_fileSystem) rc = piece->m_fileSystem->SetInfo(&r);
  }
  if (rc == JRV_OK && takesLabel) std::memcpy(m_label, request->VolumeLabel, sizeof m_label);
  return rc;
}

JRV_STATUS CDynamicVolume::Format(_PARTITION_INFO* info, uint8_t versionClass,
                                  const FormatOptions& options) {
  if (!info) return JRV_E_BAD_PARAMETER;
  return IsWriteEnable() ? ApplyFormat(info, versionClass, options.surfaceTest ? 1 : 0)
                         : RecordFormat(info, options.confirm ? 1 : 0);
}

void CDynamicVolume::FollowEntryResize() {
  if (IsWriteEnable()) return;
  const uint64_t excess = m_volumeFsSize > m_volumeSize ? m_volumeFsSize - m_volumeSize : 0;
  m_volumeSize = GetSize();
  m_volumeFsSize = GetSize() - excess;
}

JRV_STATUS CDynamicVolume::Lock(const LockOptions& options) {
  JRV_STATUS rc = JRV_OK;
  // Clearing the journal locks the volume again from inside this lock:
  // only the outermost lock clears it, or the two call each other for ever.
  const bool outermost = m_lockCount == 0;
  if (IsLockEnable() && IsLockRequired(LockQuery{.write = options.write}) &&
      IsLockRequired(LockQuery{.write = options.write, .inUse = true})) {
    if (IsVHD()) {
      rc = LockUnLockVHD(VhdRangeLock::Lock, options);
    } else if (IsMounted(0)) {
      // The system holds a mounted dynamic volume through its own volume
      // manager: the work waits for a restart instead.
      m_lockedForWrite = 0;
      CStubManBase* man = CStubManBase::Of(GetStubMan());
      if (CStubManBase::Valid(man)) man->SetLockedPartition(this);
      JrvError(JRV_E_RESTART_NEEDED, "jrv/jrvsdk/stub1/partdyn", 0);
      rc = JRV_E_RESTART_NEEDED;
    }
  }
  if (rc == JRV_OK && outermost && IsWriteEnable() && !IsReadOnly() && IsVHD() &&
      !IsVHD_Physical()) {
    EmulateLock();
    ClearNtfsJournal();
    EmulateUnLock();
  }
  if (rc == JRV_OK) ++m_lockCount;
  return rc;
}

JRV_STATUS CDynamicVolume::CreateVolumeRWBlock(uint32_t flags) {
  if (!IsPhysical()) return JRV_E_INTERNAL;
  // Only the table item knows where every piece of the volume lies; the
  // sectors of one piece alone are not the volume.
  if (!IsFreeSpace() && !(flags & VOLACC_VSS) && !m_item) return JRV_E_INTERNAL;
  return CPartition::CreateVolumeRWBlock(flags);
}
