// SPDX-License-Identifier: GPL-2.0-or-later
// Preparing a disk's table for the dynamic-disk database. Crash invariant:
// the new table is written by the table writers, whose own order keeps one
// whole table on the disk at every moment; a write that fails is followed
// by writing the table read at the start, so the disk ends with its old
// table or the new one, never with a mixture the database step would take
// for a dynamic disk.
#include "engine/fdisk/src/layout/dynamicprep.h"

#include <cstring>

#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/gpt/gpttypes.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/layout/dltrace.h"
#include "engine/fdisk/src/layout/layoututils.h"
#include "engine/fdisk/src/mbr/mbrdisk.h"

namespace FDISK {

namespace {

constexpr uint64_t kLdmMetadataBytes = 0x100000;  // also the MBR database area
constexpr uint8_t kLdmMbrType = 0x42;

void SetName(PARTITION_INFORMATION_GPT* gpt, const char16_t* name) {
  std::memset(gpt->Name, 0, sizeof gpt->Name);
  for (uint32_t i = 0; i < 35 && name[i]; ++i) gpt->Name[i] = name[i];
}

struct LdmEntries {
  const PARTITION_INFORMATION_EX* msr = nullptr;
  const PARTITION_INFORMATION_EX* meta = nullptr;
  const PARTITION_INFORMATION_EX* data = nullptr;
};

uint32_t FindLdmEntries(const DRIVE_LAYOUT_INFORMATION_EX* layout, LdmEntries* found) {
  for (uint32_t i = 0; i < layout->PartitionCount; ++i) {
    const PARTITION_INFORMATION_EX& e = layout->Entry(i);
    if (e.PartitionStyle != PARTITION_STYLE_GPT) return FDISK_E_LDM_BAD_ENTRY;
    const PARTITION_INFORMATION_EX** slot = nullptr;
    if (IsGuidEqual(e.Gpt.PartitionType, GptType::MsReserved)) slot = &found->msr;
    if (IsGuidEqual(e.Gpt.PartitionType, GptType::LdmMetadata)) slot = &found->meta;
    if (IsGuidEqual(e.Gpt.PartitionType, GptType::LdmData)) slot = &found->data;
    if (!slot) continue;
    if (*slot) return FDISK_E_LDM_BAD_ENTRY;
    *slot = &e;
  }
  return FDISK_OK;
}

uint64_t PrepEndOf(const PARTITION_INFORMATION_EX& e) {
  return static_cast<uint64_t>(e.StartingOffset) + e.PartitionLength;
}

// The GPT of a dynamic disk: metadata, MSR (when the metadata partition is
// carved from it) and data partition.
uint32_t PrepareGpt(const DRIVE_LAYOUT_INFORMATION_EX* old, DRIVE_LAYOUT_INFORMATION_EX* layout) {
  LdmEntries f;
  if (const uint32_t status = FindLdmEntries(old, &f)) return status;
  if (!f.msr && (!f.meta || !f.data)) return FDISK_E_LDM_NO_MSR;
  if (!f.meta && f.msr->PartitionLength <= kLdmMetadataBytes) return FDISK_E_LDM_MSR_TOO_SMALL;
  const uint64_t usableEnd =
      static_cast<uint64_t>(old->Gpt.StartingUsableOffset) + old->Gpt.UsableLength;
  if (!f.data && f.msr->PartitionLength >= old->Gpt.UsableLength) return FDISK_E_LDM_MSR_TOO_LARGE;
  if (!f.data && PrepEndOf(*f.msr) >= usableEnd) return FDISK_E_LDM_MSR_TOO_LARGE;

  // Partitions the new table leaves out must lie inside the data
  // partition, where the database will describe them; one outside it
  // would be lost with its entry.
  const uint64_t dataStart =
      f.data ? static_cast<uint64_t>(f.data->StartingOffset) : PrepEndOf(*f.msr);
  const uint64_t dataEnd = f.data ? PrepEndOf(*f.data) : usableEnd;
  for (uint32_t i = 0; i < old->PartitionCount; ++i) {
    const PARTITION_INFORMATION_EX& e = old->Entry(i);
    if (&e == f.msr || &e == f.meta || &e == f.data || IsGuidZero(e.Gpt.PartitionType)) continue;
    if (e.StartingOffset < dataStart || PrepEndOf(e) > dataEnd) {
      _FDiskTrace("FormatLdmDisk: partition %u lies outside the LDM data partition\n",
                  static_cast<uint32_t>(e.PartitionNumber));
      return FDISK_E_LDM_BAD_ENTRY;
    }
  }

  layout->PartitionStyle = PARTITION_STYLE_GPT;
  std::memcpy(&layout->Gpt, &old->Gpt, sizeof layout->Gpt);
  uint32_t n = 0;
  PARTITION_INFORMATION_EX& meta = layout->Entry(n++);
  if (f.meta) {
    std::memcpy(&meta, f.meta, sizeof meta);
  } else {
    meta.PartitionStyle = PARTITION_STYLE_GPT;
    meta.StartingOffset = f.msr->StartingOffset;
    meta.PartitionLength = kLdmMetadataBytes;
    std::memcpy(&meta.Gpt.PartitionType, &GptType::LdmMetadata, sizeof(GUID));
    SetName(&meta.Gpt, EfiLdmMetaDataName);
    PARTITION_INFORMATION_EX& msr = layout->Entry(n++);
    std::memcpy(&msr, f.msr, sizeof msr);
    msr.StartingOffset = static_cast<uint64_t>(f.msr->StartingOffset) + kLdmMetadataBytes;
    msr.PartitionLength = static_cast<uint64_t>(f.msr->PartitionLength) - kLdmMetadataBytes;
  }
  PARTITION_INFORMATION_EX& data = layout->Entry(n++);
  if (f.data) {
    std::memcpy(&data, f.data, sizeof data);
  } else {
    data.PartitionStyle = PARTITION_STYLE_GPT;
    data.StartingOffset = PrepEndOf(*f.msr);
    // To the end of the usable area, wherever the MSR lies.
    data.PartitionLength = usableEnd - PrepEndOf(*f.msr);
    std::memcpy(&data.Gpt.PartitionType, &GptType::LdmData, sizeof(GUID));
    SetName(&data.Gpt, EfiLdmDataName);
  }
  for (uint32_t i = 0; i < n; ++i) {
    layout->Entry(i).PartitionNumber = i + 1;
    layout->Entry(i).RewritePartition = 1;
  }
  layout->PartitionCount = n;
  return FDISK_OK;
}

bool IsDataType(uint8_t type) {
  return type != 0 && !IsContainerPartition(type) && !IsVendorType(type);
}

// The MBR of a dynamic disk: the partitions inside the region marked 0x42,
// or one 0x42 partition over the whole region.
uint32_t PrepareMbr(const DRIVE_LAYOUT_INFORMATION_EX* old, const DISK_INFORMATION& info,
                    DRIVE_LAYOUT_INFORMATION_EX* layout) {
  const PARTITION_INFORMATION_EX* vendor = nullptr;
  uint64_t lowest = UINT64_MAX;
  bool used = false;
  for (uint32_t i = 0; i < old->PartitionCount; ++i) {
    const PARTITION_INFORMATION_EX& e = old->Entry(i);
    if (e.PartitionStyle != PARTITION_STYLE_MBR) return FDISK_E_LDM_BAD_ENTRY;
    if (e.Mbr.PartitionType == 0) continue;
    if (IsVendorType(e.Mbr.PartitionType)) {
      if (vendor) return FDISK_E_LDM_TWO_VENDORS;
      vendor = &e;
    }
    used = true;
    if (e.StartingOffset < lowest) lowest = e.StartingOffset;
  }
  const uint64_t bps = info.BytesPerSector;
  const uint64_t regionStart = !used    ? static_cast<uint64_t>(info.SectorsPerTrack) * bps
                               : vendor ? PrepEndOf(*vendor)
                                        : lowest;
  const uint64_t capacity =
      static_cast<uint64_t>(info.Cylinders) * info.TracksPerCylinder * info.SectorsPerTrack * bps;
  const uint64_t regionEnd = capacity > kLdmMetadataBytes ? capacity - kLdmMetadataBytes : 0;
  if (regionStart >= regionEnd) return FDISK_E_LDM_NO_ROOM;

  const uint32_t count = old->PartitionCount > 4 ? static_cast<uint32_t>(old->PartitionCount) : 4;
  std::memcpy(layout, old, DriveLayoutExSize(old->PartitionCount));
  layout->PartitionCount = count;
  for (uint32_t i = old->PartitionCount; i < count; ++i) {
    std::memset(&layout->Entry(i), 0, sizeof(PARTITION_INFORMATION_EX));
    layout->Entry(i).PartitionStyle = PARTITION_STYLE_MBR;
  }
  uint32_t primaries = 0;
  for (uint32_t i = 0; i < count; ++i) {
    PARTITION_INFORMATION_EX& e = layout->Entry(i);
    e.RewritePartition = 1;
    if (IsDataType(e.Mbr.PartitionType) && e.StartingOffset >= regionStart &&
        PrepEndOf(e) < regionEnd) {
      e.Mbr.PartitionType = kLdmMbrType;
      if (i < 4) ++primaries;
    }
  }
  if (primaries) return FDISK_OK;

  PARTITION_INFORMATION_EX saved;
  if (vendor) std::memcpy(&saved, vendor, sizeof saved);
  layout->PartitionCount = 4;
  for (uint32_t i = 0; i < 4; ++i) {
    std::memset(&layout->Entry(i), 0, sizeof(PARTITION_INFORMATION_EX));
    layout->Entry(i).PartitionStyle = PARTITION_STYLE_MBR;
    layout->Entry(i).RewritePartition = 1;
  }
  uint32_t slot = 0;
  if (vendor) {
    std::memcpy(&layout->Entry(0), &saved, sizeof saved);
    layout->Entry(0).PartitionNumber = 1;
    layout->Entry(0).RewritePartition = 1;
    slot = 1;
  }
  PARTITION_INFORMATION_EX& region = layout->Entry(slot);
  region.StartingOffset = regionStart;
  region.PartitionLength = regionEnd - regionStart;
  region.PartitionNumber = slot + 1;
  region.Mbr.PartitionType = kLdmMbrType;
  region.Mbr.HiddenSectors = static_cast<uint32_t>(regionStart / bps);
  region.Mbr.RecognizedPartition = 1;
  return FDISK_OK;
}

}  // namespace

uint32_t FormatLdmDiskInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                          const DISK_INFORMATION* info) {
  DISK_INFORMATION local;
  if (const uint32_t status = QueryDiskInformationUnlessGiven(disk, info, local)) return status;
  DRIVE_LAYOUT_INFORMATION_EX* old = nullptr;
  uint32_t oldSize = 0;
  if (const uint32_t status = GetDriveLayoutExInt(disk, mm, info, &old, &oldSize)) {
    FDISK_DL_FAIL(status);
    DlFree(mm, old);
    return status;
  }
  const uint32_t count = old->PartitionCount > 4 ? static_cast<uint32_t>(old->PartitionCount) : 4;
  DlBuffer buffer(mm, DriveLayoutExSize(count));
  uint32_t status = FDISK_OK;
  bool wrote = false;
  if (!buffer) {
    FDISK_DL_ERROR(2);
    status = FDISK_E_NO_MEMORY;
  } else if (old->PartitionStyle == PARTITION_STYLE_GPT) {
    status = PrepareGpt(old, buffer.as<DRIVE_LAYOUT_INFORMATION_EX>());
  } else if (old->PartitionStyle == PARTITION_STYLE_MBR) {
    status = PrepareMbr(old, *info, buffer.as<DRIVE_LAYOUT_INFORMATION_EX>());
  } else {
    _FDiskTrace("Unknown partition style 0x%x\n", static_cast<uint32_t>(old->PartitionStyle));
    status = FDISK_E_INVALID_PARAMETER;
  }
  if (status == FDISK_OK) {
    auto* layout = buffer.as<DRIVE_LAYOUT_INFORMATION_EX>();
    TraceLayoutEx(layout, info->DiskNumber, SectorShift(info->BytesPerSector));
    wrote = true;
    status = SetDriveLayoutExInt(disk, mm, info, layout);
  }
  if (status) {
    FDISK_DL_FAIL(status);
    // The disk keeps the table it had; what this write answers changes
    // nothing in the result.
    if (wrote) {
      for (uint32_t i = 0; i < old->PartitionCount; ++i) old->Entry(i).RewritePartition = 1;
      (void)SetDriveLayoutExInt(disk, mm, info, old);
    }
  }
  DlFree(mm, old);
  return status;
}

uint32_t FormatMbrDynamicDiskInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                                 const DISK_INFORMATION* info) {
  DISK_INFORMATION local;
  if (const uint32_t status = QueryDiskInformationUnlessGiven(disk, info, local)) return status;
  DlBuffer buffer(mm, DriveLayoutSize(4));
  if (!buffer) {
    FDISK_DL_ERROR(2);
    return FDISK_E_NO_MEMORY;
  }
  auto* view = buffer.as<DRIVE_LAYOUT_INFORMATION>();
  view->PartitionCount = 4;
  view->Signature = GetNewSignature(disk);
  for (uint32_t i = 0; i < 4; ++i) view->Entry(i).RewritePartition = 1;
  PARTITION_INFORMATION& e = view->Entry(0);
  const uint64_t start = static_cast<uint64_t>(info->SectorsPerTrack) * info->BytesPerSector;
  const uint64_t total = static_cast<uint64_t>(info->TotalSectors) * info->BytesPerSector;
  if (total <= start) return FDISK_E_INVALID_PARAMETER;
  e.StartingOffset = start;
  e.PartitionLength = total - start;
  e.HiddenSectors = info->SectorsPerTrack;
  e.PartitionNumber = 1;
  e.PartitionType = kLdmMbrType;
  e.RecognizedPartition = 1;
  return SetDriveLayoutInt(disk, mm, info, view);
}

}  // namespace FDISK
