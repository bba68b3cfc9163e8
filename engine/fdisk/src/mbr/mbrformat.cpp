// SPDX-License-Identifier: GPL-2.0-or-later
// Formatting a disk's table empty.
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/apt/aptmap.h"
#include "engine/fdisk/src/gpt/gptdisk.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/mbr/mbrdisk.h"

namespace FDISK {

// Writes empty partition tables, choosing the style from what the disk holds now.
// FormatBasicDiskInt reads the layout and passes APT, GPT and unreadable or unknown disks to the
// formatter of that style, MBR being the fallback. A readable MBR is emptied in place, and
// IsVendorType decides which entries stay. FormatMbrBasicDiskInt replaces the boot code as well
// and can store a given table instead of an empty one.
bool IsVendorType(uint8_t type) {
  return type == 0xDE || type == 0x12 || type == 0xEE || type == 0xFE;
}

namespace {

void ClearToEmpty(PARTITION_INFORMATION_EX* e) {
  std::memset(e, 0, sizeof *e);
  e->PartitionStyle = PARTITION_STYLE_MBR;
  e->RewritePartition = 1;
}

}  // namespace

uint32_t FormatMbrBasicDiskInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                               const DISK_INFORMATION* info,
                               const DRIVE_LAYOUT_INFORMATION* table) {
  // A table must have exactly the four primary entries, as the copy below has room for no more.
  // This is checked before the first write.
  if (table && table->PartitionCount != 4) {
    FDISK_DL_ERROR(1);
    return FDISK_E_INVALID_PARAMETER;
  }
  uint32_t status = CreateMbrBootCode(disk, mm, true);
  if (status) {
    FDISK_DL_FAIL(status);
    return status;
  }
  DlBuffer view(mm, DriveLayoutSize(4));
  if (!view) {
    FDISK_DL_ERROR(2);
    return FDISK_E_NO_MEMORY;
  }
  auto* layout = view.as<DRIVE_LAYOUT_INFORMATION>();
  if (table) {
    // Works on a copy, so the caller's table keeps its own signature and flags.
    std::memcpy(layout, table, DriveLayoutSize(4));
    if (layout->Signature == 0) layout->Signature = GetNewSignature(disk);
  } else {
    layout->PartitionCount = 4;
    layout->Signature = GetNewSignature(disk);
  }
  // Slots without the flag are not stored, so old entries would survive in them.
  for (uint32_t i = 0; i < 4; ++i) layout->Entry(i).RewritePartition = 1;
  status = SetDriveLayoutInt(disk, mm, info, layout);
  if (status) FDISK_DL_FAIL(status);
  return status;
}

uint32_t FormatBasicDiskInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                            const DISK_INFORMATION* info) {
  DISK_INFORMATION local;
  if (const uint32_t status = QueryDiskInformationUnlessGiven(disk, info, local)) return status;
  DRIVE_LAYOUT_INFORMATION_EX* layout = nullptr;
  uint32_t size = 0;
  uint32_t status = GetDriveLayoutExInt(disk, mm, info, &layout, &size);
  // Without a layout the value matches none of the styles and leads to the MBR fallback.
  const uint32_t style = layout ? static_cast<uint32_t>(layout->PartitionStyle) : 0xFFFFFFFFu;
  if (status || (style != PARTITION_STYLE_MBR && style != PARTITION_STYLE_GPT &&
                 style != PARTITION_STYLE_APT)) {
    _FDiskTrace("Can't get partition style for disk %u. Format as Mbr basic\n",
                static_cast<uint32_t>(info->DiskNumber));
    status = FormatMbrBasicDiskInt(disk, mm, info);
  } else if (style == PARTITION_STYLE_APT) {
    status = FormatAptBasicDiskInt(disk, mm, info);
  } else if (style == PARTITION_STYLE_GPT) {
    status = FormatGptBasicDiskInt(disk, mm, info);
  } else {
    // Dropping the entries past the fourth leaves out all logical partitions.
    if (layout->PartitionCount > 4) layout->PartitionCount = 4;
    for (uint32_t i = 0; i < layout->PartitionCount; ++i) {
      PARTITION_INFORMATION_EX& e = layout->Entry(i);
      // Entries are emptied where they stand, so vendor partitions keep their slots: type 0xDE in
      // slot 0 stays, type 0x07 in slot 1 is zeroed.
      if (e.PartitionStyle != PARTITION_STYLE_MBR || !IsVendorType(e.Mbr.PartitionType))
        ClearToEmpty(&e);
    }
    status = SetDriveLayoutExInt(disk, mm, info, layout);
  }
  DlFree(mm, layout);
  return status;
}

}  // namespace FDISK
