// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/model/table/layoutview.h"

#include <cstring>

#include "engine/base/errmap.h"
#include "engine/fdisk/layout.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/model/disk/disk.h"

namespace {

// Entries that the buffer of size bytes really holds, whatever the count
// field claims.
uint32_t BoundedCount(uint32_t claimed, uint32_t size, uint32_t header, uint32_t entry) {
  // Without this test the unsigned subtraction below would wrap for a short buffer and let almost
  // any claimed count through.
  if (size < header) return 0;
  // A partly filled last entry is dropped by the division: 130 bytes with an 8-byte header and
  // 32-byte entries give room for 3, so a claim of 4 becomes 3.
  const uint32_t room = (size - header) / entry;
  return claimed < room ? claimed : room;
}

// Sets `out` only on success; the library's MBR buffer is freed on every path, and the converted
// copy passes to the caller.
JRV_STATUS ReadMbrAsEx(CDisk* disk, OMVL::CMemoryManager* mm,
                       FDISK::DRIVE_LAYOUT_INFORMATION_EX** out) {
  FDISK::DRIVE_LAYOUT_INFORMATION* mbr = nullptr;
  uint32_t size = 0;
  const uint32_t status = GetDriveLayout(disk->GetDiskRWBlock(), mm, &mbr, &size);
  if (status != 0) {
    // A failed read may still have handed back a buffer.
    if (mbr) mm->Free(mbr);
    return MapOMVLError(status);
  }
  const uint32_t count = BoundedCount(mbr->PartitionCount, size, 8, 32);
  // An empty table still gets room for one entry, and the clearing below has to use the same size.
  auto* ex = static_cast<FDISK::DRIVE_LAYOUT_INFORMATION_EX*>(
      mm->Malloc(FDISK::DriveLayoutExSize(count ? count : 1)));
  if (!ex) {
    mm->Free(mbr);
    return JRV_E_NO_MEMORY;
  }
  // Fields that the loop does not copy must read as zero.
  std::memset(static_cast<void*>(ex), 0, FDISK::DriveLayoutExSize(count ? count : 1));
  ex->PartitionStyle = FDISK::PARTITION_STYLE_MBR;
  ex->PartitionCount = count;
  ex->Mbr.Signature = mbr->Signature;
  for (uint32_t i = 0; i < count; ++i) {
    const FDISK::PARTITION_INFORMATION& src = mbr->Entry(i);
    FDISK::PARTITION_INFORMATION_EX& dst = ex->Entry(i);
    dst.PartitionStyle = FDISK::PARTITION_STYLE_MBR;
    dst.StartingOffset = src.StartingOffset;
    dst.PartitionLength = src.PartitionLength;
    dst.PartitionNumber = src.PartitionNumber;
    dst.RewritePartition = src.RewritePartition;
    dst.Mbr.PartitionType = src.PartitionType;
    dst.Mbr.BootIndicator = src.BootIndicator;
    dst.Mbr.RecognizedPartition = src.RecognizedPartition;
    dst.Mbr.HiddenSectors = src.HiddenSectors;
  }
  mm->Free(mbr);
  *out = ex;
  return JRV_OK;
}

}  // namespace

JRV_STATUS ReadLayoutView(CDisk* disk, bool mbrView, FDISK::DRIVE_LAYOUT_INFORMATION_EX** out) {
  if (!out) return JRV_E_BAD_PARAMETER;
  *out = nullptr;
  if (!disk || !disk->GetDiskRWBlock()) return JRV_E_INTERNAL;
  OMVL::CMemoryManager* mm = OMVL_GetMemoryManager();
  // `out` is already null here, so a failure in either branch leaves the caller nothing to free.
  if (mbrView) return ReadMbrAsEx(disk, mm, out);
  FDISK::DRIVE_LAYOUT_INFORMATION_EX* ex = nullptr;
  uint32_t size = 0;
  const uint32_t status = GetDriveLayoutEx(disk->GetDiskRWBlock(), mm, &ex, &size);
  if (status != 0) {
    if (ex) mm->Free(ex);
    return MapOMVLError(status);
  }
  // The count is lowered in the buffer itself, so callers can loop up to PartitionCount: 324 bytes
  // hold (324 - 44) / 140 = 2 entries.
  ex->PartitionCount = BoundedCount(ex->PartitionCount, size, 44, 140);
  *out = ex;
  return JRV_OK;
}

// Takes the result of either view, since both come from this memory manager; null is accepted.
void FreeLayoutView(FDISK::DRIVE_LAYOUT_INFORMATION_EX* layout) {
  if (layout) OMVL_GetMemoryManager()->Free(layout);
}
