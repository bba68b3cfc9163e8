// SPDX-License-Identifier: GPL-2.0-or-later
// Formatting a basic GPT disk: empty but for one Microsoft reserved
// partition, or holding the partitions a conversion carries across.
#include <cstring>

#include "compat/omvl/services/omvl_services.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/gpt/gptdisk.h"
#include "engine/fdisk/src/gpt/gpttypes.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/layout/dltrace.h"
#include "engine/fdisk/src/layout/layoututils.h"

namespace FDISK {

namespace {

uint32_t NewIdentifier(CDiskRWBlock* disk, GUID* out) {
  uint32_t returned = 0;
  const uint32_t status =
      disk->IoCtl(DISKRW_IOCTL_NEW_DISK_ID, nullptr, 0, out, sizeof *out, &returned);
  if (status) FDISK_DL_ERROR(status);
  return status;
}

// The reserved partition grows with the disk: 32 MiB up to 16 GiB, 64 MiB
// up to 32 GiB, 128 MiB above.
uint64_t ReservedPartitionLength(uint64_t diskGiB) {
  if (diskGiB <= 16) return 0x2000000;
  if (diskGiB <= 32) return 0x4000000;
  return 0x8000000;
}

// The header fields of a new GPT on this disk: a fresh identifier and the
// usable range between the two copies.
uint32_t FillNewHeader(CDiskRWBlock* disk, const DISK_INFORMATION* info,
                       DRIVE_LAYOUT_INFORMATION_EX* layout) {
  const uint64_t s = info->BytesPerSector;
  layout->PartitionStyle = PARTITION_STYLE_GPT;
  if (const uint32_t status = NewIdentifier(disk, &layout->Gpt.DiskId)) return status;
  const uint64_t usableStart = s + (s + kGptArrayBytes + 511) / s * s;
  layout->Gpt.StartingUsableOffset = usableStart;
  layout->Gpt.UsableLength = info->TotalSectors * s + s - 2 * usableStart;
  layout->Gpt.MaxPartitionCount = kGptEntries;
  return FDISK_OK;
}

}  // namespace

uint32_t FormatGptBasicDiskInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                               const DISK_INFORMATION* info, const DRIVE_LAYOUT_INFORMATION*) {
  DISK_INFORMATION local;
  if (const uint32_t status = QueryDiskInformationUnlessGiven(disk, info, local)) return status;
  const uint64_t s = info->BytesPerSector;
  const uint32_t shift = SectorShift(static_cast<uint32_t>(s));
  const uint64_t total = info->TotalSectors;
  const uint64_t diskGiB = shift <= 30 ? total >> (30 - shift) : total << (shift - 30);

  DlBuffer buffer(mm, DriveLayoutExSize(1));
  if (!buffer) {
    FDISK_DL_ERROR(2);
    return FDISK_E_NO_MEMORY;
  }
  auto* layout = buffer.as<DRIVE_LAYOUT_INFORMATION_EX>();
  layout->PartitionCount = 1;
  if (const uint32_t status = FillNewHeader(disk, info, layout)) return status;

  PARTITION_INFORMATION_EX& e = layout->Entry(0);
  e.PartitionStyle = PARTITION_STYLE_GPT;
  e.StartingOffset = layout->Gpt.StartingUsableOffset;
  e.PartitionLength = ReservedPartitionLength(diskGiB);
  e.PartitionNumber = 1;
  e.RewritePartition = 1;
  std::memcpy(&e.Gpt.PartitionType, &GptType::MsReserved, sizeof(GUID));
  if (const uint32_t status = NewIdentifier(disk, &e.Gpt.PartitionId)) return status;
  for (uint32_t i = 0; EfiMsftReservedName[i]; ++i) e.Gpt.Name[i] = EfiMsftReservedName[i];

  _FDiskTrace("\nFormatting GPT partition style disk...\n");
  TraceLayoutEx(layout, info->DiskNumber, info->BytesPerSector);
  return SetDriveLayoutExInt(disk, mm, info, layout);
}

uint32_t FormatGptDiskWithEntries(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                                  const DISK_INFORMATION* info,
                                  const DRIVE_LAYOUT_INFORMATION_EX* entries) {
  if (!entries || entries->PartitionCount > kGptEntries) {
    FDISK_DL_ERROR(1);
    return FDISK_E_INVALID_PARAMETER;
  }
  DISK_INFORMATION local;
  if (const uint32_t status = QueryDiskInformationUnlessGiven(disk, info, local)) return status;
  const uint32_t count = entries->PartitionCount;
  DlBuffer buffer(mm, DriveLayoutExSize(count ? count : 1));
  if (!buffer) {
    FDISK_DL_ERROR(2);
    return FDISK_E_NO_MEMORY;
  }
  auto* layout = buffer.as<DRIVE_LAYOUT_INFORMATION_EX>();
  layout->PartitionCount = count;
  if (const uint32_t status = FillNewHeader(disk, info, layout)) return status;
  for (uint32_t i = 0; i < count; ++i) {
    PARTITION_INFORMATION_EX& e = layout->Entry(i);
    std::memcpy(&e, &entries->Entry(i), sizeof e);
    e.PartitionStyle = PARTITION_STYLE_GPT;
    e.RewritePartition = 1;
  }
  _FDiskTrace("\nFormatting GPT partition style disk with its partitions...\n");
  TraceLayoutEx(layout, info->DiskNumber, info->BytesPerSector);
  // The MBR on the disk is the table this one replaces: an MBR naming the
  // EFI system partition first and the others after it would pass for a
  // hybrid of the new GPT and be kept, and the disk would stay MBR to
  // every reader until the commit cleared those entries (the protective
  // one with them).
  return ReplaceDriveLayoutExInt(disk, mm, info, layout);
}

}  // namespace FDISK
