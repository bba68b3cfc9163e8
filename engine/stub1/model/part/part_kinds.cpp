// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: what kind of partition this is: table style, roles (system,
// MSR, OEM, EFI, recovery, hidden backup), support by the engine, mount
// state, and how its data must be processed.
#include <strings.h>

#include <cstring>

#include "engine/platform/bios/bioheritage.h"
#include "engine/platform/volumes/mountable.h"
#include "engine/platform/volumes/mountvolume.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "engine/stub1/services/enginesettings.h"
#include "prim/guid.h"

namespace {

// Answers questions about a partition's kind from its disk's table style, type byte, type GUID,
// file system and cached mount path. The basic tests feed the broader ones: IsOther is what
// remains after IsOEM, IsMsr and IsSupported, and IsProcessOneToOne builds on these to choose raw
// or file-system-aware handling. Several answers depend on cached state, so GetInfo or IsMounted
// with refresh must have run for them to be current. The engine settings supply the lists of OEM
// and generic type bytes.
constexpr uint8_t kBackupKistType = 0xBC;
constexpr uint64_t kMsrLow = 94371840;    // 90 MiB
constexpr uint64_t kMsrHigh = 419430400;  // 400 MiB
constexpr uint32_t kMountHintNtfs = 4;
constexpr uint32_t kMountHintOmvlNtfs = 21;

// The list ends at a zero byte, so type 0 can never be found in it, and a null list matches
// nothing. IsSupported therefore tests for 0 separately.
bool InList(const uint8_t* list, uint8_t type) {
  for (; list && *list; ++list)
    if (*list == type) return true;
  return false;
}

}  // namespace

// False also when there is no disk, so a negative answer does not mean the disk is GPT.
bool CPartition::IsMBR() {
  CDisk* disk = GetDisk();
  return disk && disk->IsMBR();
}

bool CPartition::IsGPT() {
  CDisk* disk = GetDisk();
  return disk && disk->IsGPT();
}

bool CPartition::IsAPT() {
  CDisk* disk = GetDisk();
  return disk && disk->IsAPT();
}

bool CPartition::IsVHD() {
  CDisk* disk = GetDisk();
  return disk && disk->IsVHD();
}

bool CPartition::IsVHD_Physical() {
  CDisk* disk = GetDisk();
  return disk && disk->IsVHD_Physical();
}

// Only a disk made of container archives opened as a virtual drive holds
// archives behind its partitions, and its drive block tells which. No disk
// is opened that way here: every disk lacks the drive block, which answers
// with the disk's own error and no GUID, so a caller falls back on the
// partition's start.
JRV_STATUS CPartition::VHD_GetArcQbfGuid(uint32_t* low, uint32_t* high, void** archive) {
  if (!low || !high) return JRV_E_BAD_PARAMETER;
  *low = 0;
  *high = 0;
  // archive is optional, while low and high are required and were checked before being written.
  if (archive) *archive = nullptr;
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_DISK_NOT_VALID;
  return disk->GetLastError();
}

bool CPartition::IsReadOnly() {
  CDisk* disk = m_disk && CDisk::Valid(m_disk) ? m_disk : nullptr;
  return disk && disk->IsReadOnly();
}

bool CPartition::IsGptProtective() {
  CDisk* disk = GetDisk();
  if (!disk || !disk->IsGPT() || !disk->IsRetained()) return false;
  return GetType() == 0xEE || GetType() == 0xFE;
}

bool CPartition::IsGptRecovery() {
  return IsGPT() && prim::AreGUIDsEqual(&m_volumeTypeGuid, &GptType::WinRecovery);
}

// Wider than its name: the Microsoft reserved type counts as well, and IsMsr relies on that for
// disks that are not MBR.
bool CPartition::IsGptEfi() {
  return IsGPT() && (prim::AreGUIDsEqual(&m_volumeTypeGuid, &GptType::EfiSystem) ||
                     prim::AreGUIDsEqual(&m_volumeTypeGuid, &GptType::MsReserved));
}

// Reads the type from the cached record, which GetInfo fills on GPT disks, whereas the
// neighbouring GUID tests read m_volumeTypeGuid directly.
bool CPartition::IsAppleBoot() {
  return IsGPT() && prim::AreGUIDsEqual(&m_info.PartGptType, &GptType::AppleBoot);
}

// Off MBR the type GUID decides. On MBR no such type exists, so the partition is recognised by its
// traits: NTFS, bootable or labelled "System Reserved" in any letter case, and 90 to 400 MiB in
// size, both bounds included. 204800 sectors of 512 bytes are 100 MiB and pass; 1024000 are 500
// MiB and do not.
bool CPartition::IsMsr() {
  CDisk* disk = m_disk && CDisk::Valid(m_disk) ? m_disk : nullptr;
  if (!disk || !disk->IsMBR()) return IsGptEfi();
  if (IsFreeSpace() || IsExtended()) return false;
  if (!IsNTFS()) return false;
  if (!IsBootable() && strcasecmp(GetLabel(), "System Reserved") != 0) return false;
  const uint64_t bytes = GetSize() * static_cast<uint64_t>(GetSectorSize());
  return bytes >= kMsrLow && bytes <= kMsrHigh;
}

// Without a valid disk the answer is true, which makes IsResizeAvailableInGeneral refuse such a
// partition unless it is free space. The type byte decides on MBR and retained GPT disks, the
// entry's attributes on other GPT disks.
bool CPartition::IsOEM() {
  CDisk* disk = m_disk && CDisk::Valid(m_disk) ? m_disk : nullptr;
  if (!disk) return true;
  bool oem = false;
  if (!disk->IsGPT() || disk->IsRetained()) {
    oem = GetType() != 0 && InList(EngineSettings::GetOEMIDs(), GetType());
  } else {
    const FDISK::PARTITION_INFORMATION_EX* entry = nullptr;
    // Bit 0 of the GPT attributes marks a partition the platform requires.
    oem = GetInfoEx(&entry) == JRV_OK && (static_cast<uint64_t>(entry->Gpt.Attributes) & 1) != 0;
  }
  if (!oem && disk->IsGPT())
    oem = prim::AreGUIDsEqual(&m_volumeTypeGuid, &GptType::WinRecovery) ||
          prim::AreGUIDsEqual(&m_volumeTypeGuid, &GptType::EfiSystem);
  return oem;
}

bool CPartition::IsOther() { return !IsOEM() && !IsMsr() && !IsSupported(); }

bool CPartition::IsSupported(uint8_t type) {
  return type == 0 || InList(EngineSettings::GetGenericIDs(), type);
}

bool CPartition::IsSupported() {
  CDisk* disk = m_disk && CDisk::Valid(m_disk) ? m_disk : nullptr;
  if (!disk) return false;
  // On a GPT disk that is not retained, type bytes have no say and every partition counts as
  // supported.
  if (disk->IsGPT() && !disk->IsRetained()) return true;
  return IsSupported(static_cast<uint8_t>(m_info.PartMbrType));
}

// Compares the cached mount path, so it is true only for the root mount and only while that path
// is filled in.
bool CPartition::IsSystem() { return std::strcmp(m_mountPath, "/") == 0; }

bool CPartition::IsMounted(int refresh) {
  if (refresh) {
    // 0 means no device code was worked out yet and 256 is disk 0 with partition number 0, so the
    // record is rebuilt before the code is used.
    if (m_info.deviceCode == 0 || m_info.deviceCode == 256) GetInfo(nullptr);
    char path[256] = {};
    PartMount(m_info.deviceCode, path, sizeof path);
    std::memcpy(m_mountPath, path, sizeof m_mountPath);
    // The copy takes just as many bytes as m_mountPath holds and may cut a long path, so the last
    // byte is forced to zero.
    m_mountPath[sizeof m_mountPath - 1] = '\0';
  }
  return m_mountPath[0] != '\0';
}

bool CPartition::IsMountable(uint8_t fsType) {
  // NTFS can be mounted through either of two hints, and one success is enough.
  if (fsType == FS_NTFS) return IsFSMountable(kMountHintOmvlNtfs) || IsFSMountable(kMountHintNtfs);
  return IsFSMountable(fsType) != 0;
}

bool CPartition::IsOmvlMountable(uint8_t fsType) {
  return fsType == FS_NTFS || fsType == FS_BACKUP_KIST || fsType == FS_HFSPLUS ||
         fsType == FS_EXFAT || fsType == FS_REFS;
}

// A mounted partition needs it only when frozen. The mount test uses the cached path and does not
// refresh it.
bool CPartition::IsOmvlRequired(int, int checkMounted) {
  if (!checkMounted || !IsMounted(0)) return true;
  return IsFreezed();
}

// True means the data is handled sector by sector. The order matters: an unformatted partition is
// raw regardless of settings, OEM and unsupported ones follow the layout flags, and fsAware counts
// only after that. What remains is raw unless it is NTFS or FAT.
bool CPartition::IsProcessOneToOne(bool fsAware) {
  if (!IsFormatted()) return true;
  const t_Layout* layout = EngineSettings::GetLayout();
  if (IsOEM()) return layout && layout->flag(LF_RAW_OEM_PARTITIONS);
  if (IsOther()) return layout && layout->flag(LF_RAW_UNSUPPORTED);
  if (fsAware) return false;
  return !(IsNTFS() || IsFAT());
}

bool CPartition::IsBackupKist(CPartition* part) {
  if (!part) return false;
  CDisk* disk = part->m_disk && CDisk::Valid(part->m_disk) ? part->m_disk : nullptr;
  if (!disk) return false;
  // Both sides are reduced to their unhidden type, so a hidden partition of this kind is
  // recognised as well.
  if (disk->IsMBR()) return GetTypeUnHidden(part->GetType()) == GetTypeUnHidden(kBackupKistType);
  if (disk->IsGPT()) return prim::AreGUIDsEqual(&part->m_volumeTypeGuid, &GptType::BackupKist);
  return false;
}
