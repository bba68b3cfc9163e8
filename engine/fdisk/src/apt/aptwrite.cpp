// SPDX-License-Identifier: GPL-2.0-or-later
// Writing an Apple partition map from a layout, and formatting an empty
// disk with one.
//
// Every entry, the free ones too, states the number of entries the map
// holds, as real maps do: strict readers take the count from block 1 and
// refuse the map when a block up to it carries no entry.
//
// Crash order: the whole map area (the descriptor block and the 63 entry
// blocks) is written in one transfer. The count in block 1 changes with
// the layout, so a head written apart from the entries would leave, when
// cut in between, a count that names blocks the other transfer has not
// written yet: the old count over new entries, or the new count over old
// ones, a map strict readers refuse or read short. One transfer leaves the
// old map or the new one whole; the map never disappears, which would make
// readers offer to label the disk afresh.
#include <cstring>

#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/apt/aptmap.h"
#include "engine/fdisk/src/gpt/gptdisk.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/layout/dltrace.h"
#include "engine/fdisk/src/layout/layoututils.h"

namespace FDISK {

namespace {

t_Apt* EntryBlock(uint8_t* area, uint32_t index) {
  return reinterpret_cast<t_Apt*>(area + (index + 1) * kAptBlockSize);
}

bool IsFreeType(const char* type) {
  return std::memcmp(type, kAptFreeType, sizeof kAptFreeType) == 0 ||
         std::memcmp(type, kAptVoidType, sizeof kAptVoidType) == 0;
}

uint64_t EndOf(const t_Apt* e) { return static_cast<uint64_t>(e->pmPyPartStart) + e->pmPartBlkCnt; }

// Places the used entries of the layout in the area; 87 for too many or
// one at or past 2 TiB.
uint32_t PlaceEntries(uint8_t* area, const DRIVE_LAYOUT_INFORMATION_EX* layout,
                      OMVL::CMemoryManager* mm, uint32_t* placed) {
  *placed = 0;
  for (uint32_t i = 0; i < layout->PartitionCount; ++i) {
    const PARTITION_INFORMATION_EX& p = layout->Entry(i);
    if (IsFreeType(p.Apt.Type)) continue;
    if (*placed == kAptMaxEntries) {
      _FDiskTrace("WritePartitionTableEx: PartitionCount %u is greater than maximum possible %u\n",
                  static_cast<uint32_t>(layout->PartitionCount), kAptMaxEntries);
      return FDISK_E_INVALID_PARAMETER;
    }
    const uint64_t start = p.StartingOffset;
    const uint64_t length = p.PartitionLength;
    const uint64_t end = start + length;
    if (start >= kAptLimitBytes || length >= kAptLimitBytes || end >= kAptLimitBytes) {
      _FDiskTrace(
          "WritePartitionTableEx: Partition [0x%llx,0x%llx) out of 0x20000000000 boundary\n",
          static_cast<unsigned long long>(start), static_cast<unsigned long long>(end));
      return FDISK_E_INVALID_PARAMETER;
    }
    FillAptPartitionEntry(EntryBlock(area, (*placed)++), &p, mm);
  }
  return FDISK_OK;
}

// Sorts the placed entries by start; 87 when two share a block.
uint32_t SortEntries(uint8_t* area, uint32_t placed) {
  for (uint32_t i = 0; i < placed; ++i) {
    for (uint32_t j = i + 1; j < placed; ++j) {
      t_Apt* a = EntryBlock(area, i);
      t_Apt* b = EntryBlock(area, j);
      const uint64_t aStart = a->pmPyPartStart, bStart = b->pmPyPartStart;
      if (aStart < EndOf(b) && bStart < EndOf(a)) {
        _FDiskTrace("WritePartitionTableEx: Partition [0x%x,0x%x) intersects with [0x%x,0x%x)\n",
                    static_cast<uint32_t>(a->pmPyPartStart), static_cast<uint32_t>(a->pmPartBlkCnt),
                    static_cast<uint32_t>(b->pmPyPartStart),
                    static_cast<uint32_t>(b->pmPartBlkCnt));
        return FDISK_E_INVALID_PARAMETER;
      }
      if (bStart < aStart) {
        t_Apt swap;
        std::memcpy(&swap, a, sizeof swap);
        std::memcpy(a, b, sizeof swap);
        std::memcpy(b, &swap, sizeof swap);
      }
    }
  }
  return FDISK_OK;
}

void MakeFreeEntry(t_Apt* e, uint64_t start, uint64_t count) {
  std::memset(e, 0, sizeof *e);
  e->pmSig = kAptSignature;
  e->pmPyPartStart = static_cast<uint32_t>(start);
  e->pmPartBlkCnt = static_cast<uint32_t>(count);
  e->pmDataCnt = static_cast<uint32_t>(count);  // see FillAptPartitionEntry
  std::memcpy(e->pmParType, kAptFreeType, sizeof kAptFreeType);
}

// The writer rewrites the whole map area and readers find the map by its
// own entry at block 1: a layout whose first entry is not the map's own at
// block 1, or that has a partition inside the map area, would leave a disk
// without a readable map or overwrite that partition's data. 87.
uint32_t CheckMapArea(uint8_t* area, uint32_t placed) {
  if (placed == 0) return FDISK_OK;
  const t_Apt* map = EntryBlock(area, 0);
  const uint32_t typeLength = MacStringLen(map->pmParType, sizeof map->pmParType);
  if (map->pmPyPartStart != 1 || typeLength != sizeof kAptMapType - 1 ||
      std::memcmp(map->pmParType, kAptMapType, typeLength) != 0) {
    _FDiskTrace("WritePartitionTableEx: the map's own entry must come first, at block 1\n");
    return FDISK_E_INVALID_PARAMETER;
  }
  for (uint32_t i = 1; i < placed; ++i) {
    const t_Apt* e = EntryBlock(area, i);
    if (e->pmPyPartStart < kAptMapBytes / kAptBlockSize) {
      _FDiskTrace("WritePartitionTableEx: Partition at 0x%x lies inside the map area\n",
                  static_cast<uint32_t>(e->pmPyPartStart));
      return FDISK_E_INVALID_PARAMETER;
    }
  }
  return FDISK_OK;
}

// Free entries in every gap and after the last entry; 87 when an entry
// ends past the disk.
uint32_t FillGaps(uint8_t* area, uint32_t* placed, uint64_t diskBlocks) {
  if (*placed == 0) return FDISK_OK;
  uint64_t cursor = EndOf(EntryBlock(area, 0));
  for (uint32_t i = 1; i < *placed; ++i) {
    t_Apt* e = EntryBlock(area, i);
    if (e->pmPyPartStart > cursor) {
      if (*placed == kAptMaxEntries) {
        _FDiskTrace("WritePartitionTableEx: Skip empty partitions\n");
      } else {
        std::memmove(EntryBlock(area, i + 1), e, (*placed - i) * kAptBlockSize);
        MakeFreeEntry(e, cursor, e->pmPyPartStart - cursor);
        ++*placed;
        ++i;
        e = EntryBlock(area, i);
      }
    }
    cursor = EndOf(e);
  }
  if (cursor > diskBlocks) {
    _FDiskTrace("WritePartitionTableEx: partition boundary 0x%x out of disk 0x%x\n",
                static_cast<uint32_t>(cursor), static_cast<uint32_t>(diskBlocks));
    return FDISK_E_INVALID_PARAMETER;
  }
  if (cursor < diskBlocks) {
    if (*placed == kAptMaxEntries)
      _FDiskTrace("WritePartitionTableEx: Skip last empty partition\n");
    else
      MakeFreeEntry(EntryBlock(area, (*placed)++), cursor, diskBlocks - cursor);
  }
  return FDISK_OK;
}

// Every entry states how many the map holds (readers refuse a map whose
// count runs past its last entry).
void SetEntryCount(uint8_t* area, uint32_t placed) {
  for (uint32_t i = 0; i < placed; ++i) EntryBlock(area, i)->pmMapBlkCnt = placed;
}

// The whole area in one transfer: see the crash order above.
uint32_t WriteArea(CDiskRWBlock* disk, const uint8_t* area, uint32_t blockSize) {
  uint32_t status = disk->WriteBlocks(0, area, kAptMapBytes / blockSize);
  if (status == FDISK_OK) status = disk->Flush();
  return status;
}

}  // namespace

uint32_t WriteAptLayout(CDiskRWBlock* disk, OMVL::CMemoryManager* mm, const DISK_INFORMATION* info,
                        const DRIVE_LAYOUT_INFORMATION_EX* layout) {
  const uint32_t blockSize = GptBlockSize(*info);
  if (kAptMapBytes % blockSize != 0) {
    FDISK_DL_ERROR(1);
    return FDISK_E_INVALID_PARAMETER;
  }
  uint64_t diskBlocks =
      static_cast<uint64_t>(info->TotalSectors) * info->BytesPerSector / kAptBlockSize;
  if (diskBlocks > 0xFFFFFFFFull) {
    _FDiskTrace("WritePartitionTableEx: APT Disk is truncated at 2Tb\n");
    diskBlocks = 0xFFFFFFFFull;
  }
  if (diskBlocks < kAptMapBytes / kAptBlockSize) {
    FDISK_DL_ERROR(1);
    return FDISK_E_INVALID_PARAMETER;
  }
  disk->SetBlockSize(blockSize);
  DlBuffer area(mm, kAptMapBytes);
  if (!area) {
    FDISK_DL_ERROR(2);
    return FDISK_E_NO_MEMORY;
  }
  auto* ddm = area.as<t_Ddm>();
  ddm->sbSig = kDdmSignature;
  ddm->sbBlkSize = kAptBlockSize;
  ddm->sbBlkCount = static_cast<uint32_t>(diskBlocks);

  uint32_t placed = 0;
  uint32_t status = PlaceEntries(area.get(), layout, mm, &placed);
  if (status == FDISK_OK) status = SortEntries(area.get(), placed);
  if (status == FDISK_OK) status = CheckMapArea(area.get(), placed);
  if (status == FDISK_OK) status = FillGaps(area.get(), &placed, diskBlocks);
  if (status == FDISK_OK) SetEntryCount(area.get(), placed);
  if (status) {
    FDISK_DL_FAIL(status);
    return status;
  }
  if ((status = WriteArea(disk, area.get(), blockSize)) != FDISK_OK) {
    _FDiskTrace("Unable to write APT at sector 0. Error 0x%x\n", status);
    FDISK_DL_ERROR(status);
    return status;
  }
  _FDiskTrace("Apt partition table is updated successfully\n");
  return FDISK_OK;
}

uint32_t FormatAptBasicDiskInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                               const DISK_INFORMATION* info,
                               const DRIVE_LAYOUT_INFORMATION* table) {
  // A new Apple map is always empty but for its own entry and one free one:
  // there is no table to carry over.
  if (table) return FDISK_E_INVALID_PARAMETER;
  DISK_INFORMATION local;
  if (const uint32_t status = QueryDiskInformationUnlessGiven(disk, info, local)) return status;
  DlBuffer buffer(mm, DriveLayoutExSize(1));
  if (!buffer) {
    FDISK_DL_ERROR(2);
    return FDISK_E_NO_MEMORY;
  }
  auto* layout = buffer.as<DRIVE_LAYOUT_INFORMATION_EX>();
  layout->PartitionStyle = PARTITION_STYLE_APT;
  layout->PartitionCount = 1;
  PARTITION_INFORMATION_EX& map = layout->Entry(0);
  map.PartitionStyle = PARTITION_STYLE_APT;
  map.StartingOffset = kAptBlockSize;
  map.PartitionLength = kAptMaxEntries * kAptBlockSize;
  map.PartitionNumber = 1;
  map.RewritePartition = 1;
  std::memcpy(map.Apt.Name, "Apple_Halvern", sizeof "Apple_Halvern");
  std::memcpy(map.Apt.Type, kAptMapType, sizeof kAptMapType);
  _FDiskTrace("\nFormatting APT partition style disk...\n");
  TraceLayoutEx(layout, info->DiskNumber, SectorShift(info->BytesPerSector));
  return SetDriveLayoutExInt(disk, mm, info, layout);
}

}  // namespace FDISK
