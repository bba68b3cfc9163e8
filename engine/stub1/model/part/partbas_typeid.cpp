// SPDX-License-Identifier: GPL-2.0-or-later
// CBasicVolume: after a format, a conversion, a FAT16/FAT32 change or an
// undelete, the MBR type byte and the GPT type GUID follow the file system
// that now lies in the partition, so that every system reads it as what
// it is.
#include <cstring>

#include "engine/fdisk/items.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/partbas.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/model/part/partlog.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "engine/stub1/services/enginesettings.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layout.h"
#include "prim/guid.h"

namespace {

constexpr uint8_t kTypeIdBackupKist = 0xBC;
// Type bytes a user chose that the file system alone would not: the
// Windows recovery type stays on NTFS, and any type is corrected on the
// Windows dynamic-disk type.
constexpr uint8_t kWindowsRecoveryType = 0x27;
constexpr uint8_t kNtfsType = 0x07;
constexpr uint8_t kLdmType = 0x42;

}  // namespace

JRV_STATUS CBasicVolume::CorrectPartIDByFSType() {
  const uint8_t oldType = m_info.PartMbrType;
  const _GUID oldGuid = m_info.PartGptType;
  if (oldType == kTypeIdBackupKist) return JRV_OK;
  if (oldType != kLdmType && (IsOEM() || IsOther())) return JRV_OK;

  // The type code of an unformatted volume names no file system: its
  // types stay as the user chose them.
  if (!(m_info.stateFlags & PINFO_FORMATTED) && !IsBackupKist()) return JRV_OK;

  bool changed = false;
  CDisk* disk = GetDisk();
  if (!IsBackupKist()) {
    const uint8_t wanted = GetTypeByFSType(m_info.FSType);
    const t_Layout* layout = EngineSettings::GetLayout();
    const bool noAutoCorrect = layout && layout->flag(LF_NO_AUTO_CORRECT_PART_ID);
    // Only an entry of an MBR (or of the hybrid MBR) has a type byte; the
    // model's code of a GPT-only partition is not one.
    const bool hasMbrEntry = (disk && disk->IsMBR()) || (IsGPT() && IsRetained());
    if (hasMbrEntry && wanted != 0 && wanted != oldType &&
        !(oldType == kWindowsRecoveryType && wanted == kNtfsType) && !noAutoCorrect) {
      m_info.PartMbrType = wanted;
      changed = true;
    }
    if (hasMbrEntry) SetType(m_info.PartMbrType);
    const _GUID* wantedGuid = GetTypeByFSTypeGPT(m_info.FSType);
    if (!prim::AreGUIDsEqual(wantedGuid, &oldGuid)) {
      m_info.PartGptType = *wantedGuid;
      // Only a GPT holds the GUID: elsewhere the table stays as it is.
      if (IsGPT()) changed = true;
    }
    const _GUID newGuid = m_info.PartGptType;
    SetVolumeTypeGUID(&newGuid);
  } else {
    changed = true;
    m_info.FSType = FS_NTFS;
    m_info.PartMbrType = kTypeIdBackupKist;
    m_params.type = kTypeIdBackupKist;
    if (IsGPT()) {
      m_info.PartGptType = GptType::BackupKist;
      SetVolumeTypeGUID(&GptType::BackupKist);
    }
  }

  if (IsSupported())
    m_info.stateFlags = m_info.stateFlags | PINFO_SUPPORTED;
  else
    m_info.stateFlags = m_info.stateFlags & ~PINFO_SUPPORTED;
  if (m_fileSystem) m_fileSystem->Record() = m_info;

  if (!changed) return JRV_OK;
  if (IsWriteEnable()) {
    PartLog("Correct partition ID in MBR. 0x%02X -> 0x%02X\n", oldType, m_info.PartMbrType);
    if (IsGPT()) {
      char before[40] = {};
      char after[40] = {};
      Guid2String(&oldGuid, before, sizeof before, GUID2STRING_UPPER);
      Guid2String(GetVolumeTypeGUID(), after, sizeof after, GUID2STRING_UPPER);
      PartLog("Correct partition type in GPT. {%s} -> {%s}\n", before, after);
    }
  }
  return disk ? CTableCommit(*disk).Commit() : JRV_OK;
}
