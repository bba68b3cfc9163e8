// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/src/layout/fdiskextents.h"

#include "compat/omvl/services/omvl_services.h"
#include "engine/fdisk/src/gpt/gptdisk.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dlstatus.h"

namespace FDISK {

namespace {

void AddBootRecords(const DRIVE_LAYOUT_INFORMATION* view, uint32_t sectorSize,
                    FDISK_EXTENTS* extents, uint32_t capacity) {
  for (uint32_t i = 0; i < view->PartitionCount; ++i) {
    const PARTITION_INFORMATION& e = view->Entry(i);
    if (IsContainerPartition(e.PartitionType))
      AddFdiskExtent(extents, capacity, e.StartingOffset, sectorSize);
  }
}

void AddBootRecords(const DRIVE_LAYOUT_INFORMATION_EX* layout, uint32_t sectorSize,
                    FDISK_EXTENTS* extents, uint32_t capacity) {
  for (uint32_t i = 0; i < layout->PartitionCount; ++i) {
    const PARTITION_INFORMATION_EX& e = layout->Entry(i);
    if (IsContainerPartition(e.Mbr.PartitionType))
      AddFdiskExtent(extents, capacity, e.StartingOffset, sectorSize);
  }
}

uint32_t AddGptTables(uint32_t shift, CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                      FDISK_EXTENTS* extents, uint32_t capacity) {
  const uint32_t sectorSize = 1u << shift;
  DlBuffer header(mm, sectorSize);
  if (!header) {
    FDISK_DL_ERROR(2);
    return FDISK_E_NO_MEMORY;
  }
  disk->SetBlockSize(sectorSize);
  void* array = nullptr;
  const uint32_t status = CheckGptTable(1, header.get(), mm, disk, shift, &array, true);
  if (status) return status;
  const auto* h = header.as<EfiPartitionTableHeader>();
  AddFdiskExtent(extents, capacity, sectorSize, sectorSize);
  AddFdiskExtent(extents, capacity, static_cast<uint64_t>(h->PartitionEntryLba) << shift,
                 h->Entries * h->SizeOfEntry);
  mm->Free(array);
  const uint64_t alternate = h->AlternateLba;
  if (CheckGptTable(alternate, header.get(), mm, disk, shift, &array, true) == FDISK_OK) {
    AddFdiskExtent(extents, capacity, static_cast<uint64_t>(h->PartitionEntryLba) << shift,
                   h->Entries * h->SizeOfEntry);
    AddFdiskExtent(extents, capacity, static_cast<uint64_t>(h->Lba) << shift, sectorSize);
    mm->Free(array);
  }
  return FDISK_OK;
}

}  // namespace

void AddFdiskExtent(FDISK_EXTENTS* extents, uint32_t capacity, uint64_t start, uint32_t length) {
  const uint32_t count = extents->Count;
  if (count > 0 && count < capacity) {
    FDISK_EXTENT& last = extents->Extent(count - 1);
    if (last.Start + last.Length == start) {
      last.Length = last.Length + length;
      return;
    }
  }
  extents->Count = count + 1;
  if (count + 1 <= capacity) {
    FDISK_EXTENT& e = extents->Extent(count);
    e.Start = start;
    e.Length = length;
  }
}

uint32_t DlGetFdiskExtents(const DRIVE_LAYOUT_INFORMATION* view,
                           const DRIVE_LAYOUT_INFORMATION_EX* layoutEx, uint32_t sectorShift,
                           CDiskRWBlock* disk, OMVL::CMemoryManager* mm, FDISK_EXTENTS* extents,
                           uint32_t capacity) {
  const uint32_t sectorSize = 1u << sectorShift;
  AddFdiskExtent(extents, capacity, 0, sectorSize);
  if (view) {
    AddBootRecords(view, sectorSize, extents, capacity);
    return FDISK_OK;
  }
  if (layoutEx) {
    switch (layoutEx->PartitionStyle) {
      case PARTITION_STYLE_MBR:
        AddBootRecords(layoutEx, sectorSize, extents, capacity);
        return FDISK_OK;
      case PARTITION_STYLE_APT:
        return FDISK_OK;
      case PARTITION_STYLE_GPT:
        break;
      default:
        _FDiskTrace("Raw disk\n");
        FDISK_DL_ERROR(1);
        return FDISK_E_INVALID_PARAMETER;
    }
  }
  return AddGptTables(sectorShift, disk, mm, extents, capacity);
}

}  // namespace FDISK
