// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: changing a volume's label and serial number on disk, the
// label rules of each file system, and formatting a partition as another
// one is formatted.
//
// A label or serial number is checked before anything is written, and the
// model takes the new value only after the volume took it: a write that
// fails leaves the old one in both.
#include <cstring>

#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "engine/stub1/services/fscodemap.h"
#include "mirel/errorcodes.h"
#include "unitext/unitext.h"

namespace {

constexpr char kLabelChangeSource[] = "jrv/jrvsdk/stub1/part";
constexpr size_t kLabelField = 259;
constexpr char kFatRefused[] = "*?/\\|.,;:+=[]<>";

bool IsFatLabelCode(uint32_t t) { return t == FS_FAT16 || t == FS_FAT12 || t == FS_FAT32; }

// Ends the write lock and the library's volume object on every way out.
JRV_STATUS VolumeError(JRV_STATUS lastError) {
  return lastError ? lastError : JRV_E_CANT_INIT_VOLUME_OMVL;
}

}  // namespace

bool CPartition::IsFsTypeSupportLabel(uint8_t fsType, const uint8_t* label, uint32_t* code) {
  if (code) *code = JRV_OK;
  switch (fsType) {
    case FS_FAT16:
    case FS_FAT12:
    case FS_FAT32:
    case FS_NTFS:
    case FS_EXT2:
    case FS_EXT3:
    case FS_HFSPLUS:
    case FS_EXT4:
    case FS_EXFAT:
    case FS_REFS:
    case FS_XFS:
      break;
    default:
      return false;
  }
  if (IsFatLabelCode(fsType) && label && label[0] &&
      std::strpbrk(reinterpret_cast<const char*>(label), kFatRefused) && code)
    *code = JRV_E_BAD_LABEL;
  return true;
}

JRV_STATUS CPartition::ChangeLabel(_PARTITION_INFO* info) {
  if (!info) return JRV_E_BAD_PARAMETER;
  char* label = info->VolumeLabel;
  label[kLabelField - 1] = '\0';
  if (label[0] == '\0' && IsHFS()) return JRV_E_BAD_LABEL;
  const uint8_t fsType = static_cast<uint8_t>(GetFSType());
  uint32_t code = JRV_OK;
  if (IsFsTypeSupportLabel(fsType, reinterpret_cast<const uint8_t*>(label), &code) &&
      code != JRV_OK)
    return code;
  CorrectLabelSize(fsType, label);

  JRV_STATUS rc = JRV_OK;
  if (IsWriteEnable()) {
    if (!(IsNTFS() || IsFAT() || IsHFS() || IsExtFS() || IsExFAT() || IsReFS()))
      return JRV_E_NOT_SUPPORTED;
    rc = LockToWriteEx();
    if (rc != JRV_OK) {
      JrvError(rc, kLabelChangeSource, 7377);
      return rc;
    }
    if (OMVL::COMVL* volume = GetVolumeOMVL(0)) {
      if (IsExtFS()) {
        rc = MapOMVLError(
            volume->SetVolumeInfo(nullptr, OMVL::STR_TYPE_8BIT, label, OMVL::VOLUME_CLEAN));
      } else {
        char16_t wide[kLabelField] = {};
        utf8stoutf16s(wide, label, kLabelField - 1);
        rc = MapOMVLError(
            volume->SetVolumeInfo(nullptr, OMVL::STR_TYPE_UTF16, wide, OMVL::VOLUME_CLEAN));
      }
      ReleaseVolumeOMVL();
    } else {
      rc = VolumeError(m_lastError);
    }
    UnLockEx();
  }
  if (rc != JRV_OK) return rc;

  std::memcpy(m_label, label, kLabelField);
  std::memcpy(m_info.VolumeLabel, m_label, kLabelField);
  if (IsWriteEnable()) return ReinitInfo(true);
  return m_fileSystem ? m_fileSystem->CreateFileSystem(&m_info, m_fileSystem) : JRV_OK;
}

JRV_STATUS CPartition::ChangeSerialNumber(const uint8_t* serial) {
  if (!serial) return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = JRV_OK;
  if (IsWriteEnable()) {
    rc = LockToWriteEx();
    if (rc != JRV_OK) {
      JrvError(rc, kLabelChangeSource, 7984);
      return rc;
    }
    if (!(IsFAT() || IsNTFS() || IsHFS() || IsExFAT() || IsExtFS() || IsReFS())) {
      rc = JRV_E_UNKNOWN_FS_TYPE;
    } else if (OMVL::COMVL* volume = GetVolumeOMVL(0)) {
      uint8_t copy[16];
      std::memcpy(copy, serial, sizeof copy);
      rc = MapOMVLError(volume->SetVolumeInfo(copy, 0, nullptr, OMVL::VOLUME_CLEAN));
      ReleaseVolumeOMVL();
    } else {
      rc = VolumeError(m_lastError);
    }
    UnLockEx();
  }
  if (rc == JRV_OK) std::memcpy(m_serial, serial, sizeof m_serial);
  return rc;
}

JRV_STATUS CPartition::FormatAsPart(CPartition* source, const FormatOptions& options) {
  if (!source) return JRV_E_BAD_PARAMETER;
  _PARTITION_INFO info{};
  if (JRV_STATUS rc = source->GetInfo(&info)) return rc;
  JRV_STATUS rc = GetFormatInfo(&info);
  if (rc == JRV_E_UNKNOWN_FS_TYPE) {
    // The other FAT width may fit where the source's does not.
    uint8_t other = info.FSType;
    if (info.FSType == FS_FAT32)
      other = FS_FAT16;
    else if (info.FSType == FS_FAT16)
      other = FS_FAT32;
    if (other != info.FSType) {
      info.FSType = other;
      rc = GetFormatInfo(&info);
    }
  }
  if (rc != JRV_OK) return rc;
  return Format(&info, FsCodeMap::GetOmvlFsVersion(0), options);
}
