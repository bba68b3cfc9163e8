// SPDX-License-Identifier: GPL-2.0-or-later
// Writing a layout: a GPT with both copies and its protective MBR, or an
// MBR view.
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/hybridmbr.h"
#include "engine/fdisk/src/apt/aptmap.h"
#include "engine/fdisk/src/gpt/gptdisk.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/layout/layoututils.h"

namespace FDISK {

namespace {

// Puts the layout's entries into the array slots: by number, then the
// misnumbered ones and the duplicates into the lowest free slots.
uint32_t PlaceEntries(const DRIVE_LAYOUT_INFORMATION_EX* layout, OMVL::CMemoryManager* mm,
                      uint32_t shift, EfiPartitionEntry* slots) {
  const uint32_t max = layout->Gpt.MaxPartitionCount;
  const uint32_t count = layout->PartitionCount;
  bool taken[kGptEntries] = {};
  uint32_t misnumbered = 0;
  DlBuffer duplicates(mm, max);
  if (!duplicates) {
    FDISK_DL_ERROR(2);
    return FDISK_E_NO_MEMORY;
  }
  uint32_t duplicateCount = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const PARTITION_INFORMATION_EX& e = layout->Entry(i);
    if (IsGuidZero(e.Gpt.PartitionType)) continue;
    const uint32_t number = e.PartitionNumber;
    if (number == 0 || number - 1 >= max) {
      _FDiskTrace("PartitionEntry[%u].PartitionNumber is incorrect (%u)\n", i, number);
      ++misnumbered;
    } else if (taken[number - 1]) {
      _FDiskTrace("PartitionEntry[%u].PartitionNumber is already used\n", number);
      duplicates.get()[duplicateCount++] = static_cast<uint8_t>(i);
    } else {
      taken[number - 1] = true;
      FillEfiPartitionEntry(&slots[number - 1], &e, shift, mm);
    }
  }
  auto placeLowest = [&](uint32_t i) {
    for (uint32_t s = 0; s < max; ++s) {
      if (taken[s]) continue;
      taken[s] = true;
      FillEfiPartitionEntry(&slots[s], &layout->Entry(i), shift, mm);
      return true;
    }
    _FDiskTrace("No empty PartitionEntries!\n");
    return false;
  };
  if (misnumbered) {
    _FDiskTrace("Try to insert %u partition entry(s) in empty slots\n", misnumbered);
    for (uint32_t i = 0; i < count; ++i) {
      const PARTITION_INFORMATION_EX& e = layout->Entry(i);
      const uint32_t number = e.PartitionNumber;
      if (IsGuidZero(e.Gpt.PartitionType) || (number != 0 && number - 1 < max)) continue;
      if (!placeLowest(i)) break;
    }
  }
  if (duplicateCount) {
    _FDiskTrace("Try to insert %u duplicated partition entry(s) in empty slots\n", duplicateCount);
    for (uint32_t d = 0; d < duplicateCount; ++d)
      if (!placeLowest(duplicates.get()[d])) break;
  }
  return FDISK_OK;
}

// The usable range must lie between the two tables.
bool CheckUsableRange(const DRIVE_LAYOUT_INFORMATION_EX* layout, uint32_t shift,
                      uint64_t totalBlocks, uint32_t arrayBlocks) {
  const uint64_t first = static_cast<uint64_t>(layout->Gpt.StartingUsableOffset) >> shift;
  const uint64_t length = static_cast<uint64_t>(layout->Gpt.UsableLength) >> shift;
  const uint64_t lowest = 2 + arrayBlocks;
  const uint64_t highest = totalBlocks >= arrayBlocks + 2 ? totalBlocks - arrayBlocks - 2 : 0;
  if (length == 0 || first < lowest || first > highest || length - 1 > highest - first) {
    _FDiskTrace("WritePartitionTableEx: usable range 0x%llx+0x%llx does not fit the disk\n",
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(length));
    return false;
  }
  return true;
}

bool IsUsed(const PARTITION_INFORMATION_EX& e) { return !IsGuidZero(e.Gpt.PartitionType); }

// An entry that leaves the usable range, covers less than a block or
// overlaps another entry.
bool IsOutOfPlace(const DRIVE_LAYOUT_INFORMATION_EX* layout, uint32_t i, uint32_t shift) {
  const PARTITION_INFORMATION_EX& e = layout->Entry(i);
  const uint64_t first = static_cast<uint64_t>(layout->Gpt.StartingUsableOffset) >> shift;
  const uint64_t last = first + (static_cast<uint64_t>(layout->Gpt.UsableLength) >> shift) - 1;
  const uint64_t start = static_cast<uint64_t>(e.StartingOffset) >> shift;
  const uint64_t blocks = static_cast<uint64_t>(e.PartitionLength) >> shift;
  if (blocks == 0 || start < first || start > last || blocks - 1 > last - start) return true;
  for (uint32_t j = 0; j < layout->PartitionCount; ++j) {
    const PARTITION_INFORMATION_EX& o = layout->Entry(j);
    if (j == i || !IsUsed(o)) continue;
    const uint64_t oStart = static_cast<uint64_t>(o.StartingOffset) >> shift;
    const uint64_t oBlocks = static_cast<uint64_t>(o.PartitionLength) >> shift;
    if (oBlocks && start < oStart + oBlocks && oStart < start + blocks) return true;
  }
  return false;
}

// The entry is the one the disk holds in the slot of its number, field for
// field (as the reader shows it).
bool IsAsOnDisk(const DRIVE_LAYOUT_INFORMATION_EX* layout, uint32_t i,
                const EfiPartitionEntry* slots, uint32_t slotCount, uint32_t shift) {
  const PARTITION_INFORMATION_EX& e = layout->Entry(i);
  const uint32_t number = e.PartitionNumber;
  if (number == 0 || number > slotCount || number > kGptEntries) return false;
  for (uint32_t j = 0; j < layout->PartitionCount; ++j)
    if (j != i && IsUsed(layout->Entry(j)) && layout->Entry(j).PartitionNumber == number)
      return false;
  const EfiPartitionEntry& slot = slots[number - 1];
  uint64_t start = 0;
  uint64_t length = 0;
  GptEntryExtent(slot, shift, &start, &length);
  return start == e.StartingOffset && length == e.PartitionLength &&
         IsGuidEqual(slot.PartitionTypeGUID, e.Gpt.PartitionType) &&
         IsGuidEqual(slot.UniquePartitionGUID, e.Gpt.PartitionId) &&
         slot.Attributes == e.Gpt.Attributes &&
         std::memcmp(slot.PartitionName, e.Gpt.Name, sizeof slot.PartitionName) == 0;
}

// The on-disk slots of the entries that are kept as they are, by number.
struct KeptSlots {
  explicit KeptSlots(OMVL::CMemoryManager* m) : mm(m) {}
  ~KeptSlots() { DlFree(mm, slots); }
  KeptSlots(const KeptSlots&) = delete;
  KeptSlots& operator=(const KeptSlots&) = delete;
  OMVL::CMemoryManager* mm;
  EfiPartitionEntry* slots = nullptr;
  bool keep[kGptEntries] = {};
};

// Entries out of place are written only as the disk already holds them: a
// damaged entry nobody touched stays byte for byte what it was, and no
// edit makes a new one. False: such an entry is not on the disk (or memory
// ran out), and nothing may be written.
bool KeepEntriesOutOfPlace(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                           const DISK_INFORMATION* info, const DRIVE_LAYOUT_INFORMATION_EX* layout,
                           uint32_t shift, KeptSlots* kept) {
  bool any = false;
  for (uint32_t i = 0; i < layout->PartitionCount; ++i) {
    kept->keep[i] = IsUsed(layout->Entry(i)) && IsOutOfPlace(layout, i, shift);
    if (kept->keep[i]) any = true;
  }
  if (!any) return true;
  kept->slots = static_cast<EfiPartitionEntry*>(mm->Malloc(kGptArrayBytes));
  if (!kept->slots) {
    FDISK_DL_ERROR(2);
    return false;
  }
  void* array = nullptr;
  uint32_t count = 0;
  const uint32_t status = ReadGptEntryArray(disk, mm, info, &array, &count);
  bool ok = status == FDISK_OK;
  const auto* slots = static_cast<const EfiPartitionEntry*>(array);
  for (uint32_t i = 0; ok && i < layout->PartitionCount; ++i) {
    if (!kept->keep[i]) continue;
    if (!IsAsOnDisk(layout, i, slots, count, shift)) {
      _FDiskTrace("PartitionEntry[%u] lies outside the usable range or overlaps another\n", i);
      ok = false;
      break;
    }
    const uint32_t number = layout->Entry(i).PartitionNumber;
    std::memcpy(&kept->slots[number - 1], &slots[number - 1], sizeof(EfiPartitionEntry));
    _FDiskTrace("PartitionEntry[%u] is kept as it is on the disk\n", i);
  }
  DlFree(mm, array);
  return ok;
}

// What sector 0 needs before the GPT is written: nothing (it protects the
// GPT and is either purely protective or a hybrid that still fits the new
// layout), a protective MBR in place of a hybrid that no longer fits, or a
// protective MBR in place of a table of another style (a conversion).
enum class SectorZero { Keep, ProtectFirst, ProtectLast };

// Reads sector 0 and decides; *view holds it for the write.
uint32_t PlanSectorZero(CDiskRWBlock* disk, OMVL::CMemoryManager* mm, const DISK_INFORMATION* info,
                        const DRIVE_LAYOUT_INFORMATION_EX* layout, DRIVE_LAYOUT_INFORMATION** view,
                        SectorZero* plan) {
  uint32_t viewSize = 0;
  const uint32_t status = GetDriveLayoutInt(disk, mm, info, view, &viewSize);
  if (status) {
    // Without the present MBR there is nothing to base sector 0 on: write
    // nothing at all.
    FDISK_DL_FAIL(status);
    return status;
  }
  uint32_t others = 0;
  if (!IsGpt(*view, info, &others))
    *plan = SectorZero::ProtectLast;
  else if (others == 0 || (IsGptRetained(*view, layout) && layout->PartitionCount >= 1))
    *plan = SectorZero::Keep;
  else
    *plan = SectorZero::ProtectFirst;
  return FDISK_OK;
}

uint32_t Protect(CDiskRWBlock* disk, OMVL::CMemoryManager* mm, const DISK_INFORMATION* info,
                 DRIVE_LAYOUT_INFORMATION* view) {
  const uint32_t status = CreateGptProtectiveMbr(disk, mm, info, view);
  if (status) FDISK_DL_FAIL(status);
  return status;
}

// Where the two copies of a GPT lie, in blocks of the disk's GPT block size.
struct GptPlace {
  uint32_t blockSize;
  uint32_t shift;
  uint64_t totalBlocks;
  uint32_t arrayBlocks;  // the entry array
  uint64_t lastLba;      // the backup header
};

GptPlace PlaceOf(const DISK_INFORMATION& info) {
  GptPlace place{};
  place.blockSize = GptBlockSize(info);
  place.shift = SectorShift(place.blockSize);
  place.totalBlocks = static_cast<uint64_t>(info.TotalSectors) * info.BytesPerSector >> place.shift;
  place.arrayBlocks = (kGptArrayBytes + place.blockSize - 1) / place.blockSize;
  place.lastLba = place.totalBlocks - 1;
  return place;
}

// 87 unless the layout is one a GPT of this disk can hold.
uint32_t CheckGptLayout(const DRIVE_LAYOUT_INFORMATION_EX* layout, const GptPlace& place) {
  const uint32_t max = layout->Gpt.MaxPartitionCount;
  if (max != kGptEntries) {
    _FDiskTrace("WritePartitionTableEx: MaxPartitionCount is not 0x80: 0x%x\n", max);
    FDISK_DL_ERROR(1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (layout->PartitionCount > max) {
    _FDiskTrace(
        "WritePartitionTableEx: PartitionCount (0x%x) is greater than maximum possible 0x80\n",
        static_cast<uint32_t>(layout->PartitionCount));
    FDISK_DL_ERROR(1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (!CheckUsableRange(layout, place.shift, place.totalBlocks, place.arrayBlocks)) {
    FDISK_DL_ERROR(1);
    return FDISK_E_INVALID_PARAMETER;
  }
  return FDISK_OK;
}

// The entry array: the layout's entries, and the kept ones as the disk
// holds them.
uint32_t FillArray(const DRIVE_LAYOUT_INFORMATION_EX* layout, OMVL::CMemoryManager* mm,
                   uint32_t shift, const KeptSlots& kept, EfiPartitionEntry* slots) {
  if (const uint32_t status = PlaceEntries(layout, mm, shift, slots)) return status;
  for (uint32_t i = 0; kept.slots && i < layout->PartitionCount; ++i) {
    const uint32_t number = layout->Entry(i).PartitionNumber;
    if (kept.keep[i])
      std::memcpy(&slots[number - 1], &kept.slots[number - 1], sizeof(EfiPartitionEntry));
  }
  return FDISK_OK;
}

// The headers of both copies over the filled array. primary holds the
// header at block 1 and the array behind it; backup the same array and its
// header last.
void FillHeaders(const DRIVE_LAYOUT_INFORMATION_EX* layout, const GptPlace& place, uint8_t* primary,
                 uint8_t* backup) {
  const uint32_t blockSize = place.blockSize;
  const uint32_t shift = place.shift;
  const size_t arrayBytes = static_cast<size_t>(place.arrayBlocks) * blockSize;
  const uint8_t* slots = primary + blockSize;
  auto* h = reinterpret_cast<EfiPartitionTableHeader*>(primary);
  std::memcpy(h->Signature, tablerec::kGptSignature, sizeof h->Signature);
  h->Revision = 0x00010000;
  h->HeaderSize = sizeof(EfiPartitionTableHeader);
  h->Lba = 1;
  h->AlternateLba = place.lastLba;
  h->FirstUsableLba = static_cast<uint64_t>(layout->Gpt.StartingUsableOffset) >> shift;
  h->LastUsableLba =
      h->FirstUsableLba + (static_cast<uint64_t>(layout->Gpt.UsableLength) >> shift) - 1;
  std::memcpy(&h->DiskGuid, &layout->Gpt.DiskId, sizeof(GUID));
  h->PartitionEntryLba = 2;
  h->Entries = kGptEntries;
  h->SizeOfEntry = kGptEntrySize;
  h->PartitionEntryArrayCRC32 = CalculateCrc32(slots, place.arrayBlocks * blockSize);
  h->HeaderCRC32 = CalculateCrc32(h, sizeof(EfiPartitionTableHeader));

  std::memcpy(backup, slots, arrayBytes);
  auto* b = reinterpret_cast<EfiPartitionTableHeader*>(backup + arrayBytes);
  std::memcpy(b, h, sizeof(EfiPartitionTableHeader));
  b->Lba = place.lastLba;
  b->AlternateLba = 1;
  b->PartitionEntryLba = place.lastLba - place.arrayBlocks;
  b->HeaderCRC32 = 0;
  b->HeaderCRC32 = CalculateCrc32(b, sizeof(EfiPartitionTableHeader));
}

// The primary copy first, then the backup; each in one transfer.
uint32_t WriteCopies(CDiskRWBlock* disk, const DISK_INFORMATION* info, const GptPlace& place,
                     const uint8_t* primary, const uint8_t* backup) {
  uint32_t status = disk->WriteBlocks(1, primary, place.arrayBlocks + 1);
  if (status) {
    _FDiskTrace("Unable to write primary partition table at sector 1. Error 0x%x\n", status);
    FDISK_DL_ERROR(status);
    return status;
  }
  const uint64_t backupLba = place.lastLba - place.arrayBlocks;
  status = disk->WriteBlocks(backupLba, backup, place.arrayBlocks + 1);
  if (status) {
    _FDiskTrace("Unable to write backup partitions entries at sector 0x%llx. Error 0x%x\n",
                static_cast<unsigned long long>(backupLba), status);
    FDISK_DL_ERROR(status);
    return status;
  }
  _FDiskTrace("Gpt partition table is updated successfully\n");
  if (disk->IoCtl(DISKRW_IOCTL_REREAD_PARTITIONS, nullptr, 0, nullptr, 0, nullptr))
    _FDiskTrace("Unable to update disk %d properties.\n", static_cast<int>(info->DiskNumber));
  return FDISK_OK;
}

// What must hold: nothing is written before both copies are built and the
// layout is known to fit; then the primary copy and the backup, with
// sector 0 before them when it already protects a GPT and after them when
// it still holds a table of another style.
uint32_t WriteGpt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm, const DISK_INFORMATION* info,
                  DRIVE_LAYOUT_INFORMATION_EX* layout) {
  const GptPlace place = PlaceOf(*info);
  if (const uint32_t status = CheckGptLayout(layout, place)) return status;
  KeptSlots kept(mm);
  if (!KeepEntriesOutOfPlace(disk, mm, info, layout, place.shift, &kept)) {
    FDISK_DL_ERROR(1);
    return FDISK_E_INVALID_PARAMETER;
  }
  disk->SetBlockSize(place.blockSize);

  // One transfer per copy: header and array next to each other, so that a
  // copy is never half old, half new between two writes.
  const size_t copyBytes = static_cast<size_t>(place.arrayBlocks + 1) * place.blockSize;
  DlBuffer primary(mm, copyBytes);
  DlBuffer backup(mm, copyBytes);
  if (!primary || !backup) {
    FDISK_DL_ERROR(2);
    return FDISK_E_NO_MEMORY;
  }
  auto* slots = reinterpret_cast<EfiPartitionEntry*>(primary.get() + place.blockSize);
  if (const uint32_t status = FillArray(layout, mm, place.shift, kept, slots)) return status;
  FillHeaders(layout, place, primary.get(), backup.get());

  DRIVE_LAYOUT_INFORMATION* view = nullptr;
  SectorZero plan = SectorZero::Keep;
  uint32_t status = PlanSectorZero(disk, mm, info, layout, &view, &plan);
  // Sector 0 of another style is the table every reader goes by until it
  // says GPT: it changes only once both copies are whole on the disk, so
  // that a crash before leaves the old table and one after the new one.
  if (status == FDISK_OK && plan == SectorZero::ProtectFirst)
    status = Protect(disk, mm, info, view);
  if (status == FDISK_OK) {
    disk->SetBlockSize(place.blockSize);
    status = WriteCopies(disk, info, place, primary.get(), backup.get());
  }
  if (status == FDISK_OK && plan == SectorZero::ProtectLast) status = Protect(disk, mm, info, view);
  DlFree(mm, view);
  return status;
}

}  // namespace

bool IsGpt(const DRIVE_LAYOUT_INFORMATION* view, const DISK_INFORMATION* info, uint32_t* others) {
  if (!view || !info || view->PartitionCount != 4) return false;
  *others = 0;
  bool protective = false;
  for (uint32_t i = 0; i < 4; ++i) {
    const PARTITION_INFORMATION& e = view->Entry(i);
    if (e.PartitionType == PARTITION_GPT_PROTECTIVE && e.HiddenSectors == 1 &&
        e.StartingOffset == info->BytesPerSector && e.BootIndicator == 0)
      protective = true;
    else if (e.PartitionType != 0)
      ++*others;
  }
  return protective;
}

void FillEfiPartitionEntry(EfiPartitionEntry* entry, const PARTITION_INFORMATION_EX* partition,
                           uint32_t blockShift, OMVL::CMemoryManager*) {
  const uint64_t start = static_cast<uint64_t>(partition->StartingOffset) >> blockShift;
  const uint64_t length = static_cast<uint64_t>(partition->PartitionLength) >> blockShift;
  std::memcpy(&entry->PartitionTypeGUID, &partition->Gpt.PartitionType, sizeof(GUID));
  std::memcpy(&entry->UniquePartitionGUID, &partition->Gpt.PartitionId, sizeof(GUID));
  entry->StartingLBA = start;
  entry->EndingLBA = start + length - 1;
  entry->Attributes = partition->Gpt.Attributes;
  std::memcpy(entry->PartitionName, partition->Gpt.Name, sizeof entry->PartitionName);
}

uint32_t CreateGptProtectiveMbr(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                                const DISK_INFORMATION* info, DRIVE_LAYOUT_INFORMATION* view) {
  DISK_INFORMATION local;
  if (const uint32_t status = QueryDiskInformationUnlessGiven(disk, info, local)) return status;
  // A short view has no room for four entries: work on a copy.
  DlBuffer copy(mm, view->PartitionCount < 4 ? DriveLayoutSize(4) : 0);
  DRIVE_LAYOUT_INFORMATION* target = view;
  if (view->PartitionCount < 4) {
    if (!copy) {
      FDISK_DL_ERROR(2);
      return FDISK_E_NO_MEMORY;
    }
    target = copy.as<DRIVE_LAYOUT_INFORMATION>();
    target->Signature = view->Signature;
    target->PartitionCount = 4;
  }
  const uint32_t bps = info->BytesPerSector;
  for (uint32_t i = 0; i < 4; ++i) {
    PARTITION_INFORMATION& e = target->Entry(i);
    std::memset(&e, 0, sizeof e);
    e.RewritePartition = 1;
  }
  PARTITION_INFORMATION& p = target->Entry(0);
  p.StartingOffset = bps;
  p.PartitionLength = 0xFFFFFFFFull * bps;
  p.HiddenSectors = 1;
  p.PartitionNumber = 1;
  p.PartitionType = PARTITION_GPT_PROTECTIVE;
  // Only sector 0 is written: boot records of a former extended partition
  // are left as they are, and no longer linked.
  const uint32_t count = target->PartitionCount;
  target->PartitionCount = 4;
  const uint32_t status = SetDriveLayoutInt(disk, mm, info, target);
  target->PartitionCount = count;
  if (status) {
    _FDiskTrace("Unable to write protective mbr. Error 0x%x\n", status);
    FDISK_DL_ERROR(status);
    return status;
  }
  _FDiskTrace("Update/Create protective mbr for disk %u\n",
              static_cast<uint32_t>(info->DiskNumber));
  return FDISK_OK;
}

uint32_t WritePartitionTableEx(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                               const DISK_INFORMATION* info, DRIVE_LAYOUT_INFORMATION_EX* layout) {
  if (!layout) {
    FDISK_DL_ERROR(1);
    return FDISK_E_INVALID_PARAMETER;
  }
  DISK_INFORMATION local;
  if (const uint32_t status = QueryDiskInformationUnlessGiven(disk, info, local)) return status;
  const uint32_t style = layout->PartitionStyle;
  if (style == PARTITION_STYLE_MBR) {
    DRIVE_LAYOUT_INFORMATION* view = nullptr;
    uint32_t status = TranslateDriveLayout(layout, mm, &view);
    if (status == FDISK_OK) status = SetDriveLayoutInt(disk, mm, info, view);
    DlFree(mm, view);
    if (status) FDISK_DL_FAIL(status);
    return status;
  }
  if (style == PARTITION_STYLE_GPT) return WriteGpt(disk, mm, info, layout);
  if (style == PARTITION_STYLE_APT) return WriteAptLayout(disk, mm, info, layout);
  _FDiskTrace("Unknown partition style %u\n", style);
  FDISK_DL_ERROR(OMVL::OMVL_E_BAD_PARAMETER);
  return OMVL::OMVL_E_BAD_PARAMETER;
}

}  // namespace FDISK
