// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarc/vdarchandles.h"

#include <cstring>
#include <memory>
#include <new>

#include "engine/api/fscodes.h"
#include "engine/api/gpttypes.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginesettings.h"
#include "prim/byteorder.h"

namespace VD_Arc {

namespace {

// One run of bytes that a handle keeps of an information record: both
// directions copy the same runs, so a rebuilt record holds exactly what
// was frozen.
struct Run {
  size_t handle;
  size_t info;
  size_t length;
};

#define VD_RUN(H, hf, I, inf, n) \
  Run { offsetof(H, hf), offsetof(I, inf), n }
#define DISK_RUN(hf, inf) VD_RUN(_VDDiskHandle, hf, _DISK_INFO, inf, sizeof(_DISK_INFO::inf))
#define PART_RUN(hf, inf) \
  VD_RUN(_VDPartHandle, hf, _PARTITION_INFO, inf, sizeof(_PARTITION_INFO::inf))

constexpr Run kDiskRuns[] = {
    DISK_RUN(id, id),
    DISK_RUN(diskNumber, diskNumber),
    DISK_RUN(cylinders, cylinders),
    DISK_RUN(heads, heads),
    DISK_RUN(sectorsPerTrack, sectorsPerTrack),
    DISK_RUN(cylinderSize, cylinderSize),
    DISK_RUN(bytesPerSector, bytesPerSector),
    DISK_RUN(chsSectors, size),
    DISK_RUN(fullSectors, deviceSectors),
    DISK_RUN(serialNumber, serialNumber),
    DISK_RUN(model, model),
    DISK_RUN(firmware, firmware),
    DISK_RUN(partitions, partitions),
};
// GPT: the disk GUID; MBR: the primary and logical counts.
constexpr Run kGptRun{offsetof(_VDDiskHandle, styleInfo), offsetof(_DISK_INFO, styleInfo), 16};
constexpr Run kMbrRun{offsetof(_VDDiskHandle, styleInfo), offsetof(_DISK_INFO, styleInfo), 8};
constexpr size_t kGptRetainedAt = offsetof(_VDDiskHandle, styleInfo) + 16;
// LVM: the whole identity; LDM: the group GUID.
constexpr Run kLvmRun{offsetof(_VDDiskHandle, groupId), offsetof(_DISK_INFO, groupId), 40};
constexpr Run kLdmRun{offsetof(_VDDiskHandle, groupId), offsetof(_DISK_INFO, groupId), 16};
constexpr size_t kLdmRetainedAt = offsetof(_VDDiskHandle, groupId) + 16;

// Handle flag bit i carries disk property bit kDiskFlagBits[i].
constexpr uint32_t kDiskFlagBits[8] = {0, 1, 2, 4, 5, 9, 10, 19};

constexpr Run kPartRuns[] = {
    PART_RUN(id, partId),
    PART_RUN(diskNumber, diskNumber),
    PART_RUN(partNumber, partNumber),
    PART_RUN(volumeNumber, volumeNumber),
    PART_RUN(linuxNumber, linuxNumber),
    PART_RUN(fsType, FSType),
    PART_RUN(size, Size),
    PART_RUN(minSize, minSize),
    PART_RUN(minSizeKeepingFs, minSizeKeepingFs),
    PART_RUN(volumeSize, volumeSize),
    PART_RUN(volumeFsSize, volumeFsSize),
    PART_RUN(volumeUsedSize, volumeUsedSize),
    PART_RUN(firstSector, NewStart),
    PART_RUN(lastSector, lastSector),
    PART_RUN(firstCylinder, firstCylinder),
    PART_RUN(firstHead, firstHead),
    PART_RUN(firstSectorInTrack, firstSectorInTrack),
    PART_RUN(lastCylinder, lastCylinder),
    PART_RUN(lastHead, lastHead),
    PART_RUN(lastSectorInTrack, lastSectorInTrack),
    PART_RUN(bytesPerSector, sectorSize),
    PART_RUN(deviceCode, deviceCode),
    PART_RUN(reservedSectors, ReservedSectors),
    PART_RUN(rootEntries, RootEnries),
    PART_RUN(clusterSize, ClusterSize),
    PART_RUN(fatCount, FATCount),
    PART_RUN(usedSize, UsedSize),
    PART_RUN(fsSize, fsSize),
    PART_RUN(ntfsVersion, ntfsVersion),
    PART_RUN(minimalPartSizeBytes, minimalPartSizeBytes),
    PART_RUN(serialNumber, SerialNumber),
    PART_RUN(serialNumberBytes, serialNumberBytes),
    PART_RUN(volumeLabel, VolumeLabel),
    PART_RUN(labelSymbols, labelSymbols),
    PART_RUN(stateFlags, stateFlags),
    PART_RUN(windowsWord, windowsWord),
    PART_RUN(mbrType, PartMbrType),
    PART_RUN(hiddenTypeByte, hiddenTypeByte),
    PART_RUN(diskGuid, diskGuid),
    PART_RUN(partGuid, partGuid),
    PART_RUN(gptType, PartGptType),
};

// The dynamic-volume data: the runs each volume kind keeps, packed from
// the handle's dynamic area on.
constexpr size_t kDynAt = offsetof(_VDPartHandle, dynamicInfo);
constexpr size_t kInfoDynAt = offsetof(_PARTITION_INFO, dynamicVolumeInfo);  // 1,769
constexpr Run kLvmRuns[] = {
    {kDynAt + 0, kInfoDynAt + 0, 32},     {kDynAt + 32, kInfoDynAt + 32, 40},
    {kDynAt + 72, kInfoDynAt + 76, 32},   {kDynAt + 104, kInfoDynAt + 108, 40},
    {kDynAt + 144, kInfoDynAt + 148, 32}, {kDynAt + 176, kInfoDynAt + 180, 40},
    {kDynAt + 216, kInfoDynAt + 220, 4},  // the LVM partition type
};
constexpr Run kLdmRuns[] = {
    {kDynAt + 0, kInfoDynAt + 16, 32},  {kDynAt + 32, kInfoDynAt + 48, 16},
    {kDynAt + 48, kInfoDynAt + 68, 32}, {kDynAt + 80, kInfoDynAt + 100, 16},
    {kDynAt + 96, kInfoDynAt + 116, 4},  // the LDM partition flags
};
constexpr size_t kLvmTypeAt = kInfoDynAt + 220;  // 1,989
constexpr size_t kLvmTextAt = kLvmTypeAt + 4;
constexpr size_t kLdmFlagsAt = kInfoDynAt + 116;  // 1,885
constexpr size_t kLdmTextAt = kLdmFlagsAt + 4;
constexpr size_t kTypeTextSize = 260;
static_assert(kLvmTypeAt == 1989 && kLdmFlagsAt == 1885);
static_assert(kLvmTextAt + kTypeTextSize <=
              kInfoDynAt + sizeof(_PARTITION_INFO::dynamicVolumeInfo));
static_assert(kDynAt + 220 == offsetof(_VDPartHandle, reserved1594));

// The word at 1,128 whose bit 0 marks a GPT partition listed in the MBR.
constexpr size_t kListedInMbrAt = offsetof(_PARTITION_INFO, stateFlags) + 2;

constexpr uint64_t kFat32SizeLimit = 0x800000000ull;  // 32 GiB

template <size_t N>
void ToHandle(void* handle, const void* info, const Run (&runs)[N]) {
  for (const Run& r : runs)
    std::memcpy(static_cast<uint8_t*>(handle) + r.handle,
                static_cast<const uint8_t*>(info) + r.info, r.length);
}
void ToHandle(void* handle, const void* info, const Run& r) {
  std::memcpy(static_cast<uint8_t*>(handle) + r.handle, static_cast<const uint8_t*>(info) + r.info,
              r.length);
}
template <size_t N>
void ToInfo(void* info, const void* handle, const Run (&runs)[N]) {
  for (const Run& r : runs)
    std::memcpy(static_cast<uint8_t*>(info) + r.info,
                static_cast<const uint8_t*>(handle) + r.handle, r.length);
}
void ToInfo(void* info, const void* handle, const Run& r) {
  std::memcpy(static_cast<uint8_t*>(info) + r.info, static_cast<const uint8_t*>(handle) + r.handle,
              r.length);
}

uint32_t DiskFlags(const _DISK_INFO& info) {
  return info.properties[0] | (uint32_t{info.properties[1]} << 8) |
         (uint32_t{info.properties[2]} << 16);
}
void SetDiskFlags(_DISK_INFO* info, uint32_t flags) {
  info->properties[0] = static_cast<uint8_t>(flags);
  info->properties[1] = static_cast<uint8_t>(flags >> 8);
  info->properties[2] = static_cast<uint8_t>(flags >> 16);
}

// A type text into its 260-byte field: cleared, at most 259 characters.
void PutTypeText(uint8_t* field, const char* text) {
  std::memset(field, 0, kTypeTextSize);
  if (text) std::strncpy(reinterpret_cast<char*>(field), text, kTypeTextSize - 1);
}

bool InSet(uint8_t fs, std::initializer_list<uint8_t> set) {
  for (uint8_t v : set)
    if (v == fs) return true;
  return false;
}

// The file-system limit with the engine's 32 GiB rule for the FAT kinds.
uint64_t MaxFsSize(const _PARTITION_INFO& info) {
  const uint64_t flags = info.stateFlags;
  const uint32_t bps = info.sectorSize;
  uint64_t limit = CPartition::GetMaxFSSize((flags & PINFO_FORMATTED) ? 1 : 0, info.FSType,
                                            info.ClusterSize, bps);
  const t_Layout* layout = EngineSettings::GetLayout();
  const bool lifted = layout && layout->flag(LF_FAT32_OVER_32GB);
  // A record without a sector size has no limit to scale.
  if (lifted || bps == 0 || info.FSType > FS_FAT32) return limit;
  const uint64_t cap = kFat32SizeLimit / bps;
  if (limit > cap) limit = info.volumeSize > cap ? uint64_t{info.volumeSize} : cap;
  return limit;
}

uint32_t ActionBits(const _PARTITION_INFO& info) {
  const uint64_t flags = info.stateFlags;
  const uint8_t fs = info.FSType;
  bool gptHeld = false;
  if (flags & PINFO_GPT) {
    const bool appleBoot = std::memcmp(&info.PartGptType, &GptType::AppleBoot, sizeof(GUID)) == 0;
    const bool listedInMbr =
        (le::u16(reinterpret_cast<const uint8_t*>(&info) + kListedInMbrAt) & 1) != 0;
    const bool protective = info.PartMbrType == 0xEE || info.PartMbrType == 0xFE;
    gptHeld = appleBoot || (listedInMbr && protective);
  }
  const bool recognised = (flags & PINFO_FORMATTED) != 0;
  uint32_t bits = 0;
  if (!(flags & (PINFO_OEM | PINFO_MSR)) && !gptHeld && recognised &&
      InSet(fs, {FS_FAT16, FS_FAT12, FS_FAT32, FS_NTFS, FS_EXT2, FS_LSWAP, FS_LSWAP2, FS_EXT3,
                 FS_HFSPLUS, FS_EXT4}))
    bits |= 0x1000;
  if (!(flags & (PINFO_FREE | PINFO_EXTENDED)) && recognised &&
      InSet(fs, {FS_FAT16, FS_FAT12, FS_FAT32, FS_NTFS, FS_EXT2, FS_EXT3, FS_HFSPLUS, FS_EXT4,
                 FS_EXFAT, FS_REFS, FS_XFS}))
    bits |= 0x4000000;
  return bits;
}

}  // namespace

void VD_Arc_FillVDDiskHandle(_VDDiskHandle* handle, CDisk* disk) {
  if (!handle || !disk) return;
  std::unique_ptr<_DISK_INFO> info(new (std::nothrow) _DISK_INFO());
  if (!info) return;
  disk->GetInfo(info.get());
  std::memset(handle, 0, sizeof *handle);
  ToHandle(handle, info.get(), kDiskRuns);
  const uint32_t flags = DiskFlags(*info);
  uint8_t bits = 0;
  for (uint32_t i = 0; i < 8; ++i)
    if (flags & (1u << kDiskFlagBits[i])) bits |= static_cast<uint8_t>(1u << i);
  handle->flags = bits;
  auto* raw = reinterpret_cast<uint8_t*>(handle);
  if (flags & DINFO_GPT) {
    ToHandle(handle, info.get(), kGptRun);
    raw[kGptRetainedAt] = static_cast<uint8_t>(info->gptRetained);
  } else {
    ToHandle(handle, info.get(), kMbrRun);
  }
  if (flags & DINFO_DYNAMIC) {
    if (flags & DINFO_LVM) {
      ToHandle(handle, info.get(), kLvmRun);
    } else {
      ToHandle(handle, info.get(), kLdmRun);
      raw[kLdmRetainedAt] = static_cast<uint8_t>(info->dynamicRetained);
    }
  }
}

void VD_Arc_FillDiskInfoFromVDDiskHandle(_DISK_INFO* info, const _VDDiskHandle* handle) {
  if (!info || !handle) return;
  std::memset(info, 0, sizeof *info);
  info->zero = kDiskInfoSize;
  ToInfo(info, handle, kDiskRuns);
  info->biosNumber = static_cast<uint32_t>(handle->diskNumber) + 128;
  info->mbrSignature = static_cast<uint32_t>(handle->id.mbrId);
  uint32_t flags = 0;
  for (uint32_t i = 0; i < 8; ++i)
    if (handle->flags & (1u << i)) flags |= 1u << kDiskFlagBits[i];
  SetDiskFlags(info, flags);
  const auto* raw = reinterpret_cast<const uint8_t*>(handle);
  if (handle->flags & VDDH_GPT) {
    ToInfo(info, handle, kGptRun);
    info->gptRetained = raw[kGptRetainedAt];
  } else {
    ToInfo(info, handle, kMbrRun);
  }
  if (handle->flags & VDDH_DYNAMIC) {
    if (handle->flags & VDDH_LVM) {
      ToInfo(info, handle, kLvmRun);
    } else {
      ToInfo(info, handle, kLdmRun);
      info->dynamicRetained = raw[kLdmRetainedAt];
    }
  }
}

void VD_Arc_FillDiskInfoFromVDArcDisk(_DISK_INFO* info, const _VDArcDisk* disk, VDHandleKind kind,
                                      const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR* selector) {
  if (!info || !disk) return;
  const bool archived = kind == VDHandleKind::Archived;
  VD_Arc_FillDiskInfoFromVDDiskHandle(info, archived ? &disk->arcHandle : &disk->srcHandle);
  if (archived && selector) {
    info->id.diskNumber = static_cast<uint32_t>(selector->diskIndex);
    info->diskNumber = static_cast<uint32_t>(selector->diskIndex);
  }
}

void VD_Arc_FillVDPartHandle(_VDPartHandle* handle, CPartition* part) {
  if (!handle || !part) return;
  std::unique_ptr<_PARTITION_INFO> info(new (std::nothrow) _PARTITION_INFO());
  if (!info) return;
  InfoOptions options;
  options.windowsCheck = true;
  options.redistribution = true;
  part->GetInfo(info.get(), options);
  std::memset(handle, 0, sizeof *handle);
  ToHandle(handle, info.get(), kPartRuns);
  const uint64_t flags = info->stateFlags;
  if (flags & PINFO_DYNAMIC) {
    if (flags & PINFO_LVM)
      ToHandle(handle, info.get(), kLvmRuns);
    else
      ToHandle(handle, info.get(), kLdmRuns);
  }
}

void VD_Arc_FillPartInfoFromVDPartHandle(_PARTITION_INFO* info, const _VDPartHandle* handle) {
  if (!info || !handle) return;
  auto* raw = reinterpret_cast<uint8_t*>(info);
  std::memset(info, 0, sizeof *info);
  info->unused0 = kPartInfoSize;
  ToInfo(info, handle, kPartRuns);

  // The copies the engine keeps beside the stored fields.
  info->formatInfo[1] = static_cast<uint32_t>(handle->reservedSectors);
  info->formatInfo[2] = static_cast<uint32_t>(handle->rootEntries);
  info->formatInfo[3] = static_cast<uint32_t>(handle->rootEntries);
  info->maxClusterSize = static_cast<uint32_t>(handle->clusterSize);
  info->minClusterSize = static_cast<uint32_t>(handle->clusterSize);
  info->mbrId = static_cast<uint32_t>(handle->id.mbrId);

  PutTypeText(reinterpret_cast<uint8_t*>(info->gptTypeDescription),
              CPartition::GetGptPartTypeDesc(&info->PartGptType));

  const uint64_t flags = info->stateFlags;
  if (flags & PINFO_DYNAMIC) {
    if (flags & PINFO_LVM) {
      ToInfo(info, handle, kLvmRuns);
      PutTypeText(raw + kLvmTextAt, CPartition::GetLvmPartTypeDesc(le::u32(raw + kLvmTypeAt)));
    } else {
      ToInfo(info, handle, kLdmRuns);
      PutTypeText(raw + kLdmTextAt, CPartition::GetLdmPartTypeDesc(le::u32(raw + kLdmFlagsAt)));
    }
  }

  const uint64_t maxFs = MaxFsSize(*info);
  info->maxFsSize = maxFs;
  const uint64_t size = info->Size;
  info->maxSize = maxFs < size ? maxFs : size;
  info->actFlags[0] = static_cast<uint32_t>(info->actFlags[0]) | ActionBits(*info);
}

void VD_Arc_FillPartInfoFromVDArcPart(_PARTITION_INFO* info, const _VDArcPart* part,
                                      VDHandleKind kind,
                                      const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR* selector) {
  if (!info || !part) return;
  const bool archived = kind == VDHandleKind::Archived;
  VD_Arc_FillPartInfoFromVDPartHandle(info, archived ? &part->arcHandle : &part->srcHandle);
  if (archived && selector) {
    info->partId.diskNumber = static_cast<uint32_t>(selector->diskIndex);
    info->diskNumber = static_cast<uint32_t>(selector->diskIndex);
    info->partNumber = static_cast<uint32_t>(selector->partIndex);
  }
}

}  // namespace VD_Arc
