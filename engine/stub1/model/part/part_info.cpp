// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: the cached information record (_PARTITION_INFO) and the
// descriptions and limits it carries.
#include <cstring>

#include "engine/base/handles.h"
#include "engine/boot/checkwindows.h"
#include "engine/platform/volumes/mountvolume.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "mirel/mirel.h"
#include "prim/guid.h"
#include "unitext/unitext.h"

namespace {

// Builds a partition's information record in the cached m_info and hands the caller a copy.
// GetInfo finds the disk, takes the file system's facts, writes identity, geometry, state, limits
// and texts over them, then derives the device path, neighbours and action flags. The description
// and limit functions turn type codes into texts and counts, some of which go into that record.
// CorrectInfo works the other way: it takes a caller's edited fields, passes them to the file
// system and rebuilds the record through GetInfo. The cache outlives the call, so other methods of
// the class read what the last GetInfo left there.
constexpr uint64_t kAllOnes = ~0ull;
constexpr uint64_t k2Pow32 = 1ull << 32;

// A text field of the record: at most size - 1 bytes of whole UTF-8
// characters, zero-filled behind. Names that come from volumes pass here
// before they reach the record.
void PutText(char* field, size_t size, const char* text) {
  // Clearing comes before the null test, so a null text leaves an empty field rather than the
  // previous value.
  std::memset(field, 0, size);
  if (!text) return;
  size_t n = 0;
  while (n < size - 1 && text[n]) {
    // utf8len is told how much room is left, and a result of zero or less ends the copy, so the
    // field keeps the characters accepted up to that point and still ends in a zero byte.
    const int len = utf8len(text + n, static_cast<uint32_t>(size - 1 - n));
    if (len <= 0) break;
    n += static_cast<size_t>(len);
  }
  std::memcpy(field, text, n);
}

// Subtraction that stops at zero instead of wrapping: 5 - 3 gives 2, 3 - 5 gives 0.
uint64_t SatSub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// bit is a position, not a mask; GetInfo shifts 1 by it to build formatTypes.
struct FormatOffer {
  uint32_t bit;
  uint8_t fsType;
};

}  // namespace

// layout is a set of bits and the table order is the priority: 0x5 has both 0x4 and 0x1 set and
// yields message 353, because 0x4 is tested first. With none of the listed bits the general
// message 350 is returned.
const char* CPartition::GetLdmPartTypeDesc(uint32_t layout) {
  static const struct {
    uint32_t bit;
    uint32_t message;
  } kOrder[] = {{0x4, 353}, {0x8, 354}, {0x10, 355}, {0x20, 356}, {0x2, 352}, {0x1, 351}};
  for (const auto& o : kOrder)
    if (layout & o.bit) return getMessage(o.message);
  return getMessage(350);
}

// Unlike the LDM variant, type is a plain number here, not a set of bits, so exactly one case
// applies.
const char* CPartition::GetLvmPartTypeDesc(uint32_t type) {
  switch (type) {
    case 1:
      return getMessage(351);
    case 2:
      return getMessage(355);
    case 3:
      return getMessage(357);
    case 4:
      return getMessage(358);
    case 5:
      return getMessage(354);
    case 6:
      return getMessage(359);
    default:
      return getMessage(350);
  }
}

// A null or unknown type gives an empty string, while an all-zero GUID has a message of its own.
// The result is therefore not null on the paths that bypass getMessage.
const char* CPartition::GetGptPartTypeDesc(const _GUID* type) {
  if (!type) return "";
  if (prim::AreGUIDsEqual(type, &GptType::BackupKist)) return getMessage(1964);
  if (prim::IsEmptyGUID(type)) return getMessage(1965);
  const struct {
    const _GUID* guid;
    uint32_t message;
  } kTable[] = {
      {&GptType::WinRecovery, 1966}, {&GptType::EfiSystem, 1967}, {&GptType::BasicData, 1968},
      {&GptType::HfsPlus, 1969},     {&GptType::AppleBoot, 1970}, {&GptType::MbrScheme, 1971},
      {&GptType::MsReserved, 1972},  {&GptType::LinuxData, 1973}, {&GptType::LinuxRaid, 1974},
      {&GptType::LinuxSwap, 1975},   {&GptType::LinuxLvm, 1976},  {&GptType::LdmData, 1977},
      {&GptType::LdmMetadata, 1978},
  };
  for (const auto& row : kTable)
    if (prim::AreGUIDsEqual(type, row.guid)) return getMessage(row.message);
  return "";
}

// Tells how many bytes of the serial number count for a file system. GetInfo copies the whole
// m_serial array regardless, so a reader of the record needs this count to know where to stop.
uint8_t CPartition::GetSerialNumberBytes(uint32_t fsType) {
  switch (fsType) {
    case FS_FAT12:
    case FS_FAT16:
    case FS_FAT32:
    case FS_EXFAT:
      return 4;
    case FS_EXT2:
    case FS_EXT3:
    case FS_EXT4:
    case FS_XFS:
      return 16;
    default:
      return 8;
  }
}

// The longest label the file system takes, in symbols. File systems not listed get 16, the same as
// the ext family.
uint8_t CPartition::GetLabelSymbols(uint32_t fsType) {
  switch (fsType) {
    case FS_FAT12:
    case FS_FAT16:
    case FS_FAT32:
      return 11;
    case FS_NTFS:
    case FS_HFSPLUS:
    case FS_REFS:
      return 32;
    case FS_EXT2:
    case FS_EXT3:
    case FS_EXT4:
      return 16;
    case FS_EXFAT:
      return 15;
    case FS_XFS:
      return 12;
    default:
      return 16;
  }
}

// Refreshes m_info and, if info is given, copies it there. A nonzero info->targetHandle names
// another partition whose disk then supplies the numbering and alignment rules, while type, start
// and size still come from this partition. A null info refreshes the cache alone.
JRV_STATUS CPartition::GetInfo(_PARTITION_INFO* info, const InfoOptions& options) {
  JRV_STATUS rc = JRV_OK;
  CPartition* target = nullptr;
  if (info && static_cast<uint64_t>(info->targetHandle) != 0) {
    CBaseObj* obj = ObjectFromHandle(info->targetHandle);
    // The object kind is tested before the cast, since a handle may name an object that is not a
    // partition.
    target = obj && obj->IsPartObj() ? static_cast<CPartition*>(obj) : nullptr;
    if (!CPartition::Valid(target)) rc = JRV_E_INCOMPATIBLE_DATA;
  }
  CDisk* disk = nullptr;
  if (rc == JRV_OK) {
    disk = target ? target->GetDisk() : GetDisk();
    if (!disk) rc = JRV_E_DISK_NOT_VALID;
  }

  if (rc == JRV_OK) {
    // The file system's facts first; identity, geometry and limits are
    // made again from the model.
    if (m_fileSystem) m_fileSystem->GetInfo(&m_info);
    // r is a reference to the cache, so each write below changes the partition's own record at
    // once, before the caller's copy is made.
    _PARTITION_INFO& r = m_info;
    r.unused0 = 0;

    // Identity.
    r.diskNumber = disk->GetDiskBIOSNumber() - 0x80;
    r.partNumber = GetPartNumber();
    r.volumeNumber = GetVolumeNumber();
    r.linuxNumber = GetLinuxNumber();
    m_backupKist = IsBackupKist(this) ? 1 : 0;
    r.PartMbrType = GetPartType(false);
    r.hiddenTypeByte = GetPartType(true);
    r.partHandle = HandleOf(this);
    ObjID_tag id{};
    GetID(&id);
    // Copied as raw bytes, so partId must have room for a whole ObjID_tag with the same layout.
    std::memcpy(&r.partId, &id, sizeof id);
    r.mbrId = id.mbrId;
    r.diskHandle = HandleOf(disk);
    // Filled for a partition that is not primary and has m_extended set; otherwise 0 stands for no
    // enclosing partition.
    r.extendedHandle = !IsPrimary() && m_extended ? HandleOf(m_extended) : 0;

    // Geometry.
    r.relativeSector = GetRelativeSector();
    r.NewStart = GetStart();
    r.lastSector = GetEnd();
    r.Size = GetSize();
    r.firstCylinder = disk->GetPhysicalCylinder(GetStart());
    r.firstHead = disk->GetSide(GetStart());
    r.firstSectorInTrack = disk->GetSector(GetStart());
    r.lastCylinder = disk->GetPhysicalCylinder(GetEnd());
    r.lastHead = disk->GetSide(GetEnd());
    r.lastSectorInTrack = disk->GetSector(GetEnd());
    r.sectorSize = GetSectorSize();
    // An extended partition has no used size of its own. GetMinSize recognises the all-ones value
    // and does not take it for a size.
    if (IsExtended()) r.UsedSize = kAllOnes;
    r.volumeSize = GetVolumeSize();
    r.volumeFsSize = GetVolumeFSSize();
    r.volumeUsedSize = GetVolumeUsedSize();

    // State.
    uint64_t state = static_cast<uint64_t>(r.stateFlags) & ~(PINFO_DYNAMIC | PINFO_LVM);
    // Sets or clears one bit and leaves the rest alone, so flags that no call below names keep the
    // value they had in stateFlags. PINFO_DYNAMIC and PINFO_LVM were cleared beforehand.
    auto set = [&state](uint64_t bit, bool on) { state = on ? (state | bit) : (state & ~bit); };
    set(PINFO_PRIMARY, IsPrimary());
    set(PINFO_EXTENDED, IsExtended());
    set(PINFO_HIDDEN, IsHidden());
    set(PINFO_BOOTABLE, IsBootable());
    set(PINFO_FORMATTED, IsFormatted() && !IsExtended());
    set(PINFO_SUPPORTED, IsSupported());
    set(PINFO_FREE, IsFreeSpace());
    set(PINFO_ERROR, IsError());
    set(PINFO_SYSTEM, IsSystem());
    set(PINFO_OEM, IsOEM());
    // The number of sectors that cylinder/head/sector addressing with 1024 cylinders can reach.
    // With 255 heads and 63 sectors it is 16450560, so a partition ending at sector 16450559 still
    // fits and one ending at 16450560 gets PINFO_LBA.
    const uint64_t chsLimit = 1024ull * m_diskParams.heads * m_diskParams.sectorsPerTrack;
    set(PINFO_LBA, (m_params.flags & PART_FLAG_EBIOS) != 0 || GetEnd() >= chsLimit);
    CPartition* physical = GetPhysicalPartition();
    bool physicalOnline = false;
    if (CPartition::Valid(physical)) {
      CDisk* pd = physical->m_disk;
      physicalOnline = CDisk::Valid(pd) && pd->IsOnline();
    }
    set(PINFO_PHYSICAL_ONLINE, physicalOnline);
    set(PINFO_MSR, IsMsr());
    set(PINFO_DIRTY, IsFsDirty());
    set(PINFO_BITLOCKER, IsProtectedByBitlocker());
    set(PINFO_BITLOCKER_UNLOCKED, IsBitlockerUnlocked());
    set(PINFO_CS_LOGICAL, IsCoreStorageLogicalVolume());
    set(PINFO_CS_PHYSICAL, IsCoreStoragePhysicalVolume());
    set(PINFO_GPT, disk->IsGPT());
    set(PINFO_APT, disk->IsAPT());
    // The GUID fields are written for a GPT disk alone; on other disks they keep their earlier
    // content, so check PINFO_GPT before reading them.
    if (disk->IsGPT()) {
      set(PINFO_RETAINED, disk->IsRetained());
      r.diskGuid = *disk->GetDiskGUID();
      r.partGuid = m_volumeGuid;
      r.PartGptType = m_volumeTypeGuid;
      PutText(r.gptTypeDescription, 260, GetGptPartTypeDesc(&m_volumeTypeGuid));
    } else {
      set(PINFO_RETAINED, false);
    }
    r.stateFlags = state;

    // Format types the library can give this partition.
    if (!IsFreeSpace()) {
      uint64_t offered = 0;
      // The null outputs mean that only the yes or no answer of the lookup is used here.
      auto offer = [&](uint32_t bit, uint8_t fsType) {
        if (GetFormatOmvlSdkParams(fsType, nullptr, nullptr, nullptr)) offered |= 1ull << bit;
      };
      static const FormatOffer kPlain[] = {
          {FMT_BIT_FAT16, FS_FAT16}, {FMT_BIT_FAT32, FS_FAT32},   {FMT_BIT_NTFS, FS_NTFS},
          {FMT_BIT_EXT2, FS_EXT2},   {FMT_BIT_LSWAP2, FS_LSWAP2}, {FMT_BIT_HFSPLUS, FS_HFSPLUS},
          {FMT_BIT_EXFAT, FS_EXFAT}, {FMT_BIT_REFS, FS_REFS},     {FMT_BIT_XFS, FS_XFS}};
      for (const auto& o : kPlain) offer(o.bit, o.fsType);
      // The loop above must have run first: ext3 and ext4 are asked for only where ext2 was
      // offered, and FS_LSWAP below depends on FS_LSWAP2 in the same way.
      if (offered & (1ull << FMT_BIT_EXT2)) {
        offer(FMT_BIT_EXT3, FS_EXT3);
        offer(FMT_BIT_EXT4, FS_EXT4);
      }
      if (offered & (1ull << FMT_BIT_LSWAP2)) offer(FMT_BIT_LSWAP, FS_LSWAP);
      // Applied after the offers, so it withdraws HFS+ even if the lookup allowed it.
      if (IsDynamic() && disk->IsMBR()) offered &= ~(1ull << FMT_BIT_HFSPLUS);
      r.formatTypes = offered;
    }
    r.convertTypes = 0;
    // The Windows installations on the volume, when asked.
    r.windowsWord = options.windowsCheck ? CheckContainWindows(this, nullptr) : 0;

    // Limits.
    const uint64_t start = GetStart();
    const uint64_t end = GetEnd();
    const uint64_t minSize = GetMinSize(disk, 1);
    r.minSize = minSize;
    r.minimalPartSizeBytes =
        static_cast<uint64_t>(GetSectorSize()) * disk->GetMinimalPartitionSize();
    // Extended, primary and logical partitions each have their own start rule on the disk, and
    // both start limits below must use the same one.
    auto correctStart = [&](uint64_t s) {
      if (IsExtended()) return disk->CorrectExtendedStart(s);
      return IsPrimary() ? disk->CorrectPrimaryStart(s) : disk->CorrectLogicalStart(s);
    };
    CPartition* prev = GetPrevPartition();
    CPartition* next = GetNextPartition();
    // A partition can grow downward only into a free block directly in front of it; otherwise its
    // present start is the limit.
    uint64_t lowestStart = prev && prev->IsFreeSpace() ? prev->GetStart() : start;
    uint64_t highestEnd = end;
    if (next && next->IsFreeSpace()) {
      highestEnd = next->GetEnd();
      // On a retained GPT partition the end is held to 4294967295, the largest sector number that
      // fits in 32 bits.
      if (disk->IsGPT() && IsRetained() && highestEnd >= k2Pow32) highestEnd = k2Pow32 - 1;
    }
    lowestStart = correctStart(lowestStart);
    // Correction may move the start upward past the present one. Clamping keeps the present
    // position inside the reported range, and the three clamps below do the same, so lowestStart
    // <= start <= highestStart and lowestEnd <= end <= highestEnd.
    if (lowestStart > start) lowestStart = start;
    // Ends are inclusive, hence the - 1: a start of 2048 and a minimum of 1000 sectors end at
    // 3047. A minimum of 0 is handled apart, or the end would fall before the start.
    uint64_t lowestEnd = minSize ? lowestStart + minSize - 1 : lowestStart;
    // The mirror case: with a highest end of 9999 and a minimum of 1000 the last start is 9000. If
    // the room is smaller than the minimum, the present start is used, which avoids an unsigned
    // wrap.
    uint64_t highestStart = highestEnd + 1 >= minSize ? highestEnd + 1 - minSize : start;
    highestStart = correctStart(highestStart);
    if (highestStart < start) highestStart = start;
    lowestEnd = disk->CorrectPartitionEnd(lowestEnd);
    if (lowestEnd > end) lowestEnd = end;
    highestEnd = disk->CorrectPartitionEnd(highestEnd);
    if (highestEnd < end) highestEnd = end;
    r.lowestStart = lowestStart;
    r.highestStart = highestStart;
    r.lowestEnd = lowestEnd;
    r.highestEnd = highestEnd;
    const uint64_t maxFs = GetMaxFSSize(false);
    uint64_t minFs = GetMinFSSize(nullptr);
    r.maxFsSize = maxFs;
    // Counts both end sectors, so 2048 to 9999 gives 7952. The file system's own maximum then caps
    // it.
    uint64_t maxSize = SatSub(highestEnd, lowestStart) + 1;
    if (maxSize > maxFs) maxSize = maxFs;
    r.maxSize = maxSize;
    // GetMinSize stops at the partition's present size, so in a small partition the file system
    // minimum can come out larger; it is lowered to keep minFsSize <= minSize.
    if (minFs > minSize) minFs = minSize;
    r.minFsSize = minFs;

    // Texts.
    std::memcpy(r.SerialNumber, m_serial, sizeof m_serial);
    r.serialNumberBytes = GetSerialNumberBytes(r.FSType);
    PutText(r.VolumeLabel, sizeof r.VolumeLabel, m_label);
    r.labelSymbols = GetLabelSymbols(r.FSType);
    if (IsNTFS()) r.ntfsVersion = m_ntfsVersion;
  }

  // Device code and paths.
  _PARTITION_INFO& r = m_info;
  // Reached after a failure too. Clearing m_mountPath here also makes IsMounted(0) and IsSystem
  // answer false until the path is read again.
  if (rc != JRV_OK || IsFreeSpace()) {
    r.deviceCode = kNoDeviceCode;
    std::memset(r.devicePath, 0, sizeof r.devicePath);
    std::memset(m_mountPath, 0, sizeof m_mountPath);
  } else {
    // The high part is the disk number plus one, the low byte the Linux partition number: disk 0
    // with partition 3 gives 259, disk 1 with partition 5 gives 517. Partition number 0 on disk 0
    // gives 256, a value IsMounted takes as a reason to refresh.
    r.deviceCode = static_cast<uint16_t>((GetDiskNumber() + 1) * 256 + (GetLinuxNumber() & 0xFF));
    char device[256] = {};
    PartName(r.deviceCode, device, sizeof device);
    PutText(r.devicePath, sizeof r.devicePath, device);
  }
  PutText(r.mountPath, sizeof r.mountPath, m_mountPath);

  if (rc == JRV_OK) {
    // Neighbours that are not free blocks, and the allowed actions.
    CPartition* prev = PrevNotFree();
    CPartition* next = NextNotFree();
    r.prevHandle = prev ? HandleOf(prev) : 0;
    r.nextHandle = next ? HandleOf(next) : 0;
    ACT_FLAGS flags{};
    // Comes after the limits are stored, as the result can override them below. A failure here
    // becomes the return value, though the record is still copied to the caller.
    rc = GetActionFlags(&flags, options.redistribution ? 1 : 0);
    for (int i = 0; i < 4; ++i) r.actFlags[i] = flags.word[i];
    // Without bit 0x200 in the first word, a partition with m_physical set gets both start limits
    // pinned to its present start, leaving no room to move.
    if (!IsFreeSpace() && !(flags.word[0] & 0x200u) && m_physical) {
      r.lowestStart = GetStart();
      r.highestStart = GetStart();
    }
  }

  if (info) {
    // Must be saved first, because the copy overwrites the caller's whole record, request fields
    // included.
    const uint32_t requestFlags = info->requestFlags;
    std::memcpy(info, &m_info, sizeof m_info);
    // The copy also replaced the target's handle, so it is put back together with the target's
    // identity. The target's start and end become the outer limits in this copy; the cache keeps
    // those of this partition.
    if (target) {
      info->targetHandle = HandleOf(target);
      ObjID_tag tid{};
      target->GetID(&tid);
      std::memcpy(&info->partId, &tid, sizeof tid);
      info->lowestStart = target->GetStart();
      info->highestEnd = target->GetEnd();
    }
    // Changes the caller's copy alone, so the cached FSType stays what the file system reported.
    if (options.reportBackupKist &&
        (GetType() == 0xBC || prim::AreGUIDsEqual(&m_volumeTypeGuid, &GptType::BackupKist)))
      info->FSType = FS_BACKUP_KIST;
    if (requestFlags & PREQ_HIDDEN_TYPE) info->hiddenTypeByte = GetTypeHidden(GetType());
    if (m_coreStorageKind) {
      PutText(info->csGroupName, sizeof info->csGroupName, m_csGroupName);
      PutText(info->csGroupUuid, sizeof info->csGroupUuid, m_csGroupUuid);
      if (IsCoreStorageLogicalVolume()) {
        PutText(info->csVolumeName, sizeof info->csVolumeName, m_csVolumeName);
        PutText(info->csVolumeUuid, sizeof info->csVolumeUuid, m_csVolumeUuid);
      } else {
        // A CoreStorage partition that is not a logical volume reports the UUID in the name field.
        // The size given is that of the source array, so csVolumeName must be at least as large.
        PutText(info->csVolumeName, sizeof m_csVolumeUuid, m_csVolumeUuid);
      }
    }
  }
  return rc;
}

// Takes over selected fields of an edited record; a null record is accepted and changes nothing.
// Values that GetInfo derives itself, such as minSize and formatTypes, serve as input at most and
// are computed again, and convertTypes returns to 0.
JRV_STATUS CPartition::CorrectInfo(_PARTITION_INFO* info) {
  if (!info) return JRV_OK;
  _PARTITION_INFO& r = m_info;
  r.PartMbrType = info->PartMbrType;
  r.FSType = info->FSType;
  r.FATCount = info->FATCount;
  r.ReservedSectors = info->ReservedSectors;
  r.RootEnries = info->RootEnries;
  r.ClusterSize = info->ClusterSize;
  r.UsedSize = info->UsedSize;
  r.minSize = info->minSize;
  r.stateFlags = info->stateFlags;
  r.formatTypes = info->formatTypes;
  r.convertTypes = info->convertTypes;
  for (int i = 0; i < 4; ++i) r.actFlags[i] = info->actFlags[i];
  PutText(r.VolumeLabel, sizeof r.VolumeLabel, info->VolumeLabel);
  // Must come before GetInfo, which starts by reading the file system's facts back into m_info and
  // could otherwise replace the edits with the old values.
  if (m_fileSystem) m_fileSystem->SetInfo(&m_info);
  GetInfo(nullptr);
  return JRV_OK;
}
