// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: MBR type bytes and GPT type GUIDs that follow from the file
// system, and the names of file systems in the logs.
#include "engine/base/stubmanbase.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "prim/guid.h"

namespace {

// Indexed by file-system code. Names are padded to six characters to keep log columns aligned, and
// the row count must match the bound of 28 checked by both GetLogFsName methods.
const char kLogFsNames[28][7] = {
    "FAT16 ", "FAT12 ", "FAT32 ", "HPFS  ", "NTFS  ", "EXT2FS", "LSWAP ",
    "LSWAP2", "EXT3FS", "REISER", "      ", "      ", "      ", "      ",
    "      ", "      ", "      ", "      ", "      ", "      ", "      ",
    "      ", "      ", "HFS   ", "EXT4FS", "ExFAT ", "ReFS  ", "XFS   ",
};

// One byte below 32 MiB, for use with "<=": 65535 sectors of 512 bytes pass, 65536 do not.
constexpr uint64_t k32MiB = 0x1FFFFFFull;
constexpr uint64_t k2GiB = 1ull << 31;

}  // namespace

const char* CPartition::GetLogFsName(uint8_t fsType) {
  return fsType < 28 ? kLogFsNames[fsType] : "UNKNOW";
}

const char* CPartition::GetLogFsName() {
  const uint32_t code = GetFSType();
  // Code 0 is also a valid table index, so the formatted check has to come first or an unformatted
  // partition would be logged as FAT16.
  if (!IsFormatted() || code >= 28) {
    if (code != 0) return "UNKNOW";
    if (IsExtended() || IsFreeSpace()) return "      ";
    return "UNFORM";
  }
  if (IsBackupKist()) return "BKKIST";
  return kLogFsNames[code];
}

// The type is first reduced to its unhidden form and hidden again only on request, so the result
// doesn't depend on which form was stored. OEM and backup kist types skip the first step and keep
// their byte.
uint8_t CPartition::GetPartType(bool hiddenForm) {
  uint8_t type = GetType();
  if (!IsOEM() && !IsBackupKist()) type = GetTypeUnHidden(type);
  if (hiddenForm && IsHidden()) type = GetTypeHidden(type);
  return type;
}

// The type is set first because GetPartType reads it back for the MBR field. On disks that are
// neither MBR nor retained GPT the change ends in the model, with no table commit.
JRV_STATUS CPartition::SetPartType(uint8_t type) {
  SetType(type);
  m_info.PartMbrType = GetPartType(false);
  uint64_t state = m_info.stateFlags;
  state = IsSupported() ? (state | PINFO_SUPPORTED) : (state & ~PINFO_SUPPORTED);
  m_info.stateFlags = state;
  CDisk* disk = GetDisk();
  if (!disk || !(disk->IsMBR() || (disk->IsGPT() && disk->IsRetained()))) return JRV_OK;
  SetVolumeName(nullptr);
  SetVolumeSymLink(nullptr);
  CStubManBase* man = CStubManBase::Of(GetStubMan());
  if (CStubManBase::Valid(man) && man->IsVirtual() && IsExtended()) {
    CExtendedPartition* ext = disk->GetExtended();
    // The partition may itself be the disk's extended one, which is no conflict; only a second one
    // is refused.
    if (ext && reinterpret_cast<CPartition*>(ext) != this) return JRV_E_EXTENDED_EXISTS;
  }
  // While a step is simulated the commit only brings the model up to
  // date; with writing on a refused or failed write must not pass for a
  // changed type.
  const JRV_STATUS committed = CTableCommit(*disk).Commit();
  return CBaseObj::IsWriteEnable() ? committed : JRV_OK;
}

// Chooses by position, file system and size. FAT32 keeps a FAT32 type at any size, while FAT16 and
// unformatted partitions go by size.
uint8_t CPartition::CorrectFatType() {
  uint64_t cylinder = 0;
  if (CDisk* disk = GetDisk())
    cylinder = static_cast<uint64_t>(disk->GetHeads()) * disk->GetTrackSize();
  else
    cylinder = GetCylinderSize();
  // Missing geometry would otherwise cause a division by zero.
  if (cylinder == 0) cylinder = 1;
  // CHS addressing ends at cylinder 1023. With 255 heads and 63 sectors a cylinder has 16065
  // sectors, so a primary partition ending at sector 16450560 or later gets an LBA type.
  const bool lba = GetEnd() / cylinder > 1023 && IsPrimary();
  const bool formatted = IsFormatted();
  if (formatted && GetFSType() == FS_FAT32) return lba ? 0x0C : 0x0B;
  if (formatted && GetFSType() != FS_FAT16) return 0x06;
  const uint64_t bytes = GetSize() * GetSectorSize();
  if (bytes <= k32MiB) return 0x04;
  if (bytes < k2GiB) return lba ? 0x0E : 0x06;
  return lba ? 0x0C : 0x0B;
}

// An extended partition's type is replaced by 0x05 or 0x0F whatever was passed in, and the switch
// then returns it unchanged. Only the six plain FAT types are worked out anew.
uint8_t CPartition::GetCorrectedTypeByType(uint8_t type) {
  if (IsExtended()) {
    uint64_t cylinder = 0;
    if (CDisk* disk = GetDisk())
      cylinder = static_cast<uint64_t>(disk->GetHeads()) * disk->GetTrackSize();
    if (cylinder == 0) cylinder = 1;
    type = GetEnd() / cylinder > 1023 ? 0x0F : 0x05;
  }
  switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0B:
    case 0x0C:
    case 0x0E:
      return CorrectFatType();
    default:
      return type;
  }
}

// For FAT the code passed in only selects the branch; CorrectFatType looks at the partition's
// current state. Zero means that no type follows from the file system.
uint8_t CPartition::GetTypeByFSType(uint32_t fsType) {
  switch (fsType) {
    case FS_FAT16:
    case FS_FAT12:
    case FS_FAT32:
      return CorrectFatType();
    case FS_NTFS:
    case FS_EXFAT:
    case FS_REFS:
      return 0x07;
    case FS_EXT2:
    case FS_EXT3:
    case FS_EXT4:
    case FS_XFS:
      return 0x83;
    case FS_LSWAP:
    case FS_LSWAP2:
      return 0x82;
    case FS_HFSPLUS:
      return 0xAF;
    default:
      return 0;
  }
}

// Other file systems keep the partition's present GUID, and basic data fills in only when that is
// empty. The caller must not free the result.
const _GUID* CPartition::GetTypeByFSTypeGPT(uint32_t fsType) {
  if (fsType == FS_BACKUP_KIST) return &GptType::BackupKist;
  if (fsType == FS_HFSPLUS) return &GptType::HfsPlus;
  if (prim::IsEmptyGUID(GetVolumeTypeGUID())) return &GptType::BasicData;
  return GetVolumeTypeGUID();
}
