// SPDX-License-Identifier: GPL-2.0-or-later
// Formatting an empty basic GPT disk: one Microsoft reserved partition, or
// none when the caller writes its own layout right after.
#include <cstring>

#include "compat/omvl/services/omvl_services.h"
#include "engine/fdisk/src/dlbuffer.h"
#include "engine/fdisk/src/dlstatus.h"
#include "engine/fdisk/src/dltrace.h"
#include "engine/fdisk/src/drivelayout.h"
#include "engine/fdisk/src/gptdisk.h"
#include "engine/fdisk/src/gpttypes.h"
#include "engine/fdisk/src/layoututils.h"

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

uint32_t FormatGpt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm, const DISK_INFORMATION* info,
                   bool reserved) {
  DISK_INFORMATION local;
  if (!info) {
    if (const uint32_t status = QueryDiskInformation(disk, &local)) return status;
    info = &local;
  }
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
  layout->PartitionStyle = PARTITION_STYLE_GPT;
  layout->PartitionCount = reserved ? 1 : 0;
  if (const uint32_t status = NewIdentifier(disk, &layout->Gpt.DiskId)) return status;
  const uint64_t usableStart = s + (s + kGptArrayBytes + 511) / s * s;
  layout->Gpt.StartingUsableOffset = usableStart;
  layout->Gpt.UsableLength = total * s + s - 2 * usableStart;
  layout->Gpt.MaxPartitionCount = kGptEntries;
  if (!reserved) {
    _FDiskTrace("\nFormatting GPT partition style disk without partitions...\n");
    return SetDriveLayoutExInt(disk, mm, info, layout);
  }

  PARTITION_INFORMATION_EX& e = layout->Entry(0);
  e.PartitionStyle = PARTITION_STYLE_GPT;
  e.StartingOffset = usableStart;
  e.PartitionLength = ReservedPartitionLength(diskGiB);
  e.PartitionNumber = 1;
  e.RewritePartition = 1;
  std::memcpy(&e.Gpt.PartitionType, &EfiMsftReservedGuid, sizeof(GUID));
  if (const uint32_t status = NewIdentifier(disk, &e.Gpt.PartitionId)) return status;
  for (uint32_t i = 0; EfiMsftReservedName[i]; ++i) e.Gpt.Name[i] = EfiMsftReservedName[i];

  _FDiskTrace("\nFormatting GPT partition style disk...\n");
  TraceLayoutEx(layout, info->DiskNumber, info->BytesPerSector);
  return SetDriveLayoutExInt(disk, mm, info, layout);
}

}  // namespace

uint32_t FormatGptBasicDiskInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                               const DISK_INFORMATION* info, const DRIVE_LAYOUT_INFORMATION*) {
  return FormatGpt(disk, mm, info, true);
}

uint32_t FormatGptEmptyDiskInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                               const DISK_INFORMATION* info, const DRIVE_LAYOUT_INFORMATION*) {
  return FormatGpt(disk, mm, info, false);
}

}  // namespace FDISK
