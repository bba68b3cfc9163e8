// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a disk's table in the style-independent form: the GPT when sector
// 0 protects one, else the MBR view.
#include <cstring>

#include "compat/omvl/services/omvl_services.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/apt/aptmap.h"
#include "engine/fdisk/src/gpt/gptdisk.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/layout/layoututils.h"

namespace FDISK {

namespace {

// Makes the caller's buffer hold at least size bytes, zeroed.
uint32_t PrepareLayout(OMVL::CMemoryManager* mm, DRIVE_LAYOUT_INFORMATION_EX** buffer,
                       uint32_t* bufferSize, uint32_t size) {
  // The buffer only grows, and its old contents are dropped, not copied, so pointers into it from
  // an earlier read are dead after this call. The pointer is tested before the size because a
  // failed allocation leaves a null pointer beside the old size.
  if (!*buffer || *bufferSize < size) {
    DlFree(mm, *buffer);
    *buffer = static_cast<DRIVE_LAYOUT_INFORMATION_EX*>(mm->Malloc(size));
    if (!*buffer) {
      FDISK_DL_ERROR(2);
      return FDISK_E_NO_MEMORY;
    }
    *bufferSize = size;
  }
  // The whole buffer is cleared, not just the part asked for, so a larger buffer used again keeps
  // no entries of an earlier table behind the new ones.
  std::memset(*buffer, 0, *bufferSize);
  return FDISK_OK;
}

uint32_t MbrViewAsLayout(OMVL::CMemoryManager* mm, const DRIVE_LAYOUT_INFORMATION* view,
                         DRIVE_LAYOUT_INFORMATION_EX** buffer, uint32_t* size) {
  const uint32_t count = view->PartitionCount;
  // An empty view still gets room for one entry, while PartitionCount says 0.
  const uint32_t needed = DriveLayoutExSize(count ? count : 1);
  if (const uint32_t status = PrepareLayout(mm, buffer, size, needed)) return status;
  DRIVE_LAYOUT_INFORMATION_EX* layout = *buffer;
  layout->PartitionStyle = PARTITION_STYLE_MBR;
  layout->PartitionCount = count;
  layout->Mbr.Signature = view->Signature;
  for (uint32_t i = 0; i < count; ++i) TranslatePartitionInfo(&view->Entry(i), &layout->Entry(i));
  return FDISK_OK;
}

// An Apple map is looked for only where sector 0 holds no MBR: no entry and
// no disk signature, or the one whole-disk entry a removable disk without a
// table shows.
bool MayHoldAppleMap(const DRIVE_LAYOUT_INFORMATION* view, const DISK_INFORMATION* info) {
  if (view->PartitionCount == 0) return view->Signature == 0;
  return view->PartitionCount == 1 && info->MediaType == DISK_MEDIA_REMOVABLE;
}

void TraceMixedLayout(const DRIVE_LAYOUT_INFORMATION* view, uint32_t shift) {
  _FDiskTrace("Gpt + Mbr mixed layout:\n");
  for (uint32_t i = 0; i < view->PartitionCount; ++i) {
    const PARTITION_INFORMATION& e = view->Entry(i);
    _FDiskTrace("  %7u  %16llX  %16llX  %8X  %10X  %02X  %02X %7u\n", i,
                static_cast<unsigned long long>(e.StartingOffset >> shift),
                static_cast<unsigned long long>(e.PartitionLength >> shift),
                static_cast<uint32_t>(e.HiddenSectors),
                e.RecognizedPartition ? static_cast<uint32_t>(e.PartitionNumber) : 0u,
                e.PartitionType, e.BootIndicator, e.RecognizedPartition);
  }
}

// The two copies of a GPT as found (and perhaps repaired).
struct GptCopies {
  uint8_t* primary = nullptr;  // header blocks
  uint8_t* backup = nullptr;
  void* primaryArray = nullptr;
  void* backupArray = nullptr;
};

// The reference points into the block itself, so reading another copy into the same buffer changes
// what it shows.
const EfiPartitionTableHeader& Header(const uint8_t* block) {
  return *reinterpret_cast<const EfiPartitionTableHeader*>(block);
}

// Two valid copies that tell different tables: a write of the table was
// cut off between its copies (the primary is always written first).
bool CopiesDiffer(const EfiPartitionTableHeader& p, const EfiPartitionTableHeader& b) {
  // Each header must name the other's place: on a disk of 1000 blocks, a primary at 1 naming 999
  // matches a backup at 999 naming 1. The header CRCs are left out because they cover these fields
  // and so differ even in a matching pair. The entry arrays are compared through their CRCs, not
  // byte by byte.
  return p.AlternateLba != b.Lba || b.AlternateLba != p.Lba ||
         p.FirstUsableLba != b.FirstUsableLba || p.LastUsableLba != b.LastUsableLba ||
         std::memcmp(&p.DiskGuid, &b.DiskGuid, sizeof p.DiskGuid) != 0 || p.Entries != b.Entries ||
         p.SizeOfEntry != b.SizeOfEntry || p.PartitionEntryArrayCRC32 != b.PartitionEntryArrayCRC32;
}

// The outcome is left in c: GptAsLayout takes a copy as usable when its array pointer is set. The
// primary wins wherever it is valid. A failed repair is only traced, so the table can still be
// read from the copy that was good.
void CheckBothCopies(CDiskRWBlock* disk, OMVL::CMemoryManager* mm, uint32_t shift,
                     uint64_t totalBlocks, bool repair, GptCopies* c) {
  if (CheckGptTable(1, c->primary, mm, disk, shift, &c->primaryArray, false, totalBlocks) ==
      FDISK_OK) {
    // A valid primary says where its backup lies, which need not be the disk's last block, as with
    // a table made for a smaller disk.
    const uint64_t alternate = Header(c->primary).AlternateLba;
    const bool backupValid = CheckGptTable(alternate, c->backup, mm, disk, shift, &c->backupArray,
                                           false, totalBlocks) == FDISK_OK;
    if (backupValid && CopiesDiffer(Header(c->primary), Header(c->backup))) {
      _FDiskTrace(" Valid primary and backup partition tables that differ\n");
      if (repair) {
        _FDiskTrace(" Restore backup partition table by the primary\n");
        if (RestoreGptTable(c->primary, c->primaryArray, mm, disk, shift, totalBlocks))
          _FDiskTrace(" Restore  backup partition table error\n");
      }
      return;
    }
    if (!backupValid) {
      _FDiskTrace(" Valid primary and !Valid backup partition table\n");
      if (repair) {
        _FDiskTrace(" Restore backup partition table by the primary\n");
        if (RestoreGptTable(c->primary, c->primaryArray, mm, disk, shift, totalBlocks))
          _FDiskTrace(" Restore  backup partition table error\n");
        // The backup is read again after the repair, which also brings in its array;
        // CorrectUsableRange looks at that array's place when it is there.
        if (CheckGptTable(alternate, c->backup, mm, disk, shift, &c->backupArray, false,
                          totalBlocks) == FDISK_OK)
          _FDiskTrace(" Restore backup partition table success\n");
      }
    }
    return;
  }
  _FDiskTrace(" Not Valid primary partition table\n");
  // With no primary to name the backup, the last block is the one place left to look.
  if (CheckGptTable(totalBlocks - 1, c->backup, mm, disk, shift, &c->backupArray, false,
                    totalBlocks) != FDISK_OK) {
    _FDiskTrace(" Not Valid backup partition table\n");
    return;
  }
  _FDiskTrace(" Valid backup partition table\n");
  // Without repair the primary's array stays unset, and the layout is then built from the backup.
  if (!repair) return;
  _FDiskTrace(" Restore primary partition table by the backup\n");
  if (RestoreGptTable(c->backup, c->backupArray, mm, disk, shift, totalBlocks))
    _FDiskTrace(" Restore primary partition table error\n");
  const uint64_t alternate = Header(c->backup).AlternateLba;
  // Once the restored primary passes this check its array is set, and GptAsLayout prefers it to
  // the backup.
  if (CheckGptTable(alternate, c->primary, mm, disk, shift, &c->primaryArray, false, totalBlocks) ==
      FDISK_OK)
    _FDiskTrace(" Restore primary partition table success\n");
}

// The usable range as the chosen header claims it, narrowed to what the
// tables leave free (in memory only).
void CorrectUsableRange(const GptCopies& c, bool primaryInUse, uint64_t totalBlocks, uint32_t shift,
                        uint64_t* first, uint64_t* last) {
  const EfiPartitionTableHeader& h = Header(primaryInUse ? c.primary : c.backup);
  const uint64_t arrayBytes = static_cast<uint64_t>(h.Entries) * h.SizeOfEntry;
  // Blocks that one entry array takes, rounded up: 128 entries of 128 bytes are 16384 bytes, so 32
  // blocks of 512 bytes or 4 blocks of 4096.
  const uint64_t w = (arrayBytes + (1ull << shift) - 1) >> shift;
  // Block 0 holds the MBR and block 1 the header, so with a 32-block array the first usable block
  // is 34.
  uint64_t expectedFirst = w + 2;
  // An array placed further in pushes the start along: at block 10 with 32 blocks it gives 42. A
  // backup header names only its own array at the far end, so with the backup in use the usual
  // place is assumed.
  if (primaryInUse && Header(c.primary).PartitionEntryLba >= 3)
    expectedFirst = Header(c.primary).PartitionEntryLba + w;
  *first = h.FirstUsableLba;
  *last = h.LastUsableLba;
  if (*first < expectedFirst) {
    _FDiskTrace("Correct 'FirstUsableLba': must be 0x%llx\n",
                static_cast<unsigned long long>(expectedFirst));
    *first = expectedFirst;
  }
  // The backup header takes the last block and its array the w blocks before it. With 1000 blocks
  // and w = 32 these are 999 and 967 to 998, which leaves 966 as the last usable block. A disk too
  // small for both gives 0 instead of wrapping round.
  uint64_t expectedLast = totalBlocks >= w + 2 ? totalBlocks - 2 - w : 0;
  if (c.backupArray) {
    const uint64_t backupArrayLba = Header(c.backup).PartitionEntryLba;
    // A backup array that starts earlier pulls the end in front of it: one at block 900 gives 899.
    // This can only lower the limit.
    if (backupArrayLba >= 1 && backupArrayLba - 1 < expectedLast) expectedLast = backupArrayLba - 1;
  }
  if (*last > expectedLast) {
    _FDiskTrace("Correct 'LastUsableLba': must be 0x%llx\n",
                static_cast<unsigned long long>(expectedLast));
    *last = expectedLast;
  }
}

// One used slot as a layout entry, with the extent it has on disk. An
// entry that reaches outside the usable range (into the tables or past the
// disk) is shown as it is: the item tree marks it, and writes keep it.
void TranslateEntry(const EfiPartitionEntry& slot, uint32_t index, uint32_t shift, uint64_t first,
                    uint64_t last, PARTITION_INFORMATION_EX* e) {
  const uint64_t startLba = slot.StartingLBA;
  const uint64_t endLba = slot.EndingLBA;
  if (startLba < first || endLba > last || endLba < startLba)
    _FDiskTrace("PartitionEntry[%u] [0x%llx, 0x%llx] lies outside the usable area\n", index,
                static_cast<unsigned long long>(startLba), static_cast<unsigned long long>(endLba));
  uint64_t start = 0;
  uint64_t length = 0;
  // The extent is clamped there, so even absurd LBAs give offsets that do not overflow.
  GptEntryExtent(slot, shift, &start, &length);
  e->PartitionStyle = PARTITION_STYLE_GPT;
  e->StartingOffset = start;
  e->PartitionLength = length;
  // The number follows the slot in the table, not the order among used entries: used slots 0 and 2
  // become partitions 1 and 3.
  e->PartitionNumber = index + 1;
  e->RewritePartition = 0;
  std::memcpy(&e->Gpt.PartitionType, &slot.PartitionTypeGUID, sizeof(GUID));
  std::memcpy(&e->Gpt.PartitionId, &slot.UniquePartitionGUID, sizeof(GUID));
  e->Gpt.Attributes = slot.Attributes;
  std::memcpy(e->Gpt.Name, slot.PartitionName, sizeof e->Gpt.Name);
}

uint32_t GptAsLayout(OMVL::CMemoryManager* mm, const GptCopies& c, uint64_t totalBlocks,
                     uint32_t shift, DRIVE_LAYOUT_INFORMATION_EX** buffer, uint32_t* size) {
  const bool primaryInUse = c.primaryArray != nullptr;
  const EfiPartitionTableHeader& h = Header(primaryInUse ? c.primary : c.backup);
  const auto* slots =
      static_cast<const EfiPartitionEntry*>(primaryInUse ? c.primaryArray : c.backupArray);
  const uint32_t entries = h.Entries;
  uint32_t used = 0;
  // Used slots are counted first to size the buffer. The loop that fills it applies the same test,
  // so n cannot run past the entries allocated.
  for (uint32_t i = 0; i < entries; ++i)
    if (!IsGuidZero(slots[i].PartitionTypeGUID)) ++used;
  if (const uint32_t status = PrepareLayout(mm, buffer, size, DriveLayoutExSize(used ? used : 1)))
    return status;

  uint64_t first, last;
  CorrectUsableRange(c, primaryInUse, totalBlocks, shift, &first, &last);
  DRIVE_LAYOUT_INFORMATION_EX* layout = *buffer;
  layout->PartitionStyle = PARTITION_STYLE_GPT;
  layout->PartitionCount = used;
  std::memcpy(&layout->Gpt.DiskId, &h.DiskGuid, sizeof(GUID));
  layout->Gpt.StartingUsableOffset = first << shift;
  // Both ends are inclusive, hence the 1: blocks 34 to 966 are 933 blocks, or 477696 bytes at 512
  // each. A range that ends before it starts has length 0 instead of wrapping round.
  layout->Gpt.UsableLength = last >= first ? (last - first + 1) << shift : 0;
  layout->Gpt.MaxPartitionCount = entries;
  uint32_t n = 0;
  for (uint32_t i = 0; i < entries; ++i)
    if (!IsGuidZero(slots[i].PartitionTypeGUID))
      TranslateEntry(slots[i], i, shift, first, last, &layout->Entry(n++));
  return FDISK_OK;
}

}  // namespace

void GptEntryExtent(const EfiPartitionEntry& slot, uint32_t blockShift, uint64_t* start,
                    uint64_t* length) {
  // Both LBAs are capped so that the shift to bytes stays within 64 bits; with 512-byte blocks the
  // cap is 2^53. Blocks 2048 to 4095 give a start and a length of 1 MiB each, and an entry that
  // ends before it starts gets length 0.
  const uint64_t limit = (1ull << 62) >> blockShift;
  const uint64_t first = slot.StartingLBA < limit ? static_cast<uint64_t>(slot.StartingLBA) : limit;
  const uint64_t last = slot.EndingLBA < limit ? static_cast<uint64_t>(slot.EndingLBA) : limit;
  *start = first << blockShift;
  *length = last >= first ? (last - first + 1) << blockShift : 0;
}

// On success the array belongs to the caller, who frees it through mm. Nothing is repaired here,
// and sector 0 is not consulted.
uint32_t ReadGptEntryArray(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                           const DISK_INFORMATION* info, void** slots, uint32_t* count) {
  *slots = nullptr;
  *count = 0;
  const uint32_t blockSize = GptBlockSize(*info);
  const uint32_t shift = SectorShift(blockSize);
  const uint64_t totalBlocks =
      static_cast<uint64_t>(info->TotalSectors) * info->BytesPerSector >> shift;
  DlBuffer header(mm, blockSize);
  if (!header) {
    FDISK_DL_ERROR(2);
    return FDISK_E_NO_MEMORY;
  }
  disk->SetBlockSize(blockSize);
  uint32_t status = CheckGptTable(1, header.get(), mm, disk, shift, slots, true, totalBlocks);
  // The backup is tried at the last block, and its status replaces the primary's. Both tries share
  // the header buffer, so the count below comes from the copy that passed. A disk of zero blocks
  // is left out, as its last block would wrap round.
  if (status && totalBlocks)
    status =
        CheckGptTable(totalBlocks - 1, header.get(), mm, disk, shift, slots, true, totalBlocks);
  if (status) return status;
  *count = Header(header.get()).Entries;
  return FDISK_OK;
}

// Sectors below 512 bytes are counted in blocks of 512. Callers therefore go through bytes to get
// the block count: 2000 sectors of 256 bytes are 1000 blocks.
uint32_t GptBlockSize(const DISK_INFORMATION& info) {
  const uint32_t bps = info.BytesPerSector;
  return bps > 512 ? bps : 512;
}

// The caller's buffer may be replaced by a larger one, with *size following. The result can be a
// GPT, MBR or Apple layout, so PartitionStyle has to be read before the style's own fields.
uint32_t ReadPartitionTableEx(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                              const DISK_INFORMATION* info, bool repair,
                              DRIVE_LAYOUT_INFORMATION_EX** buffer, uint32_t* size) {
  if (!buffer || !size) {
    FDISK_DL_ERROR(1);
    return FDISK_E_INVALID_PARAMETER;
  }
  DISK_INFORMATION local;
  if (const uint32_t status = QueryDiskInformationUnlessGiven(disk, info, local)) return status;
  const uint32_t blockSize = GptBlockSize(*info);
  const uint32_t shift = SectorShift(blockSize);
  const uint64_t totalBlocks =
      static_cast<uint64_t>(info->TotalSectors) * info->BytesPerSector >> shift;

  DRIVE_LAYOUT_INFORMATION* view = nullptr;
  uint32_t viewSize = 0;
  uint32_t status = GetDriveLayoutInt(disk, mm, info, &view, &viewSize);
  if (status) {
    FDISK_DL_FAIL(status);
    DlFree(mm, view);
    return status;
  }
  // LBAs in a GPT count in these blocks, so the size is set before either header is read. It is
  // not put back afterwards.
  disk->SetBlockSize(blockSize);

  uint32_t others = 0;
  if (!IsGpt(view, info, &others)) {
    bool apple = false;
    if (MayHoldAppleMap(view, info)) status = ReadAptLayout(disk, mm, info, &apple, buffer, size);
    // The MBR view is the fallback only when the search for a map succeeded and found none; an
    // error from it goes to the caller instead.
    if (!apple && status == FDISK_OK) status = MbrViewAsLayout(mm, view, buffer, size);
    mm->Free(view);
    return status;
  }
  if (others) TraceMixedLayout(view, shift);

  GptCopies copies;
  DlBuffer primary(mm, blockSize);
  DlBuffer backup(mm, blockSize);
  if (!primary || !backup) {
    FDISK_DL_ERROR(2);
    mm->Free(view);
    return FDISK_E_NO_MEMORY;
  }
  copies.primary = primary.get();
  copies.backup = backup.get();
  CheckBothCopies(disk, mm, shift, totalBlocks, repair, &copies);
  // One valid copy is enough. With neither, the disk is shown by its MBR entries, the protective
  // one among them, and the call can still succeed.
  if (copies.primaryArray || copies.backupArray)
    status = GptAsLayout(mm, copies, totalBlocks, shift, buffer, size);
  else
    status = MbrViewAsLayout(mm, view, buffer, size);
  // Either array may be null here. They are freed only now because GptAsLayout copies the entries
  // out of them.
  DlFree(mm, copies.primaryArray);
  DlFree(mm, copies.backupArray);
  mm->Free(view);
  return status;
}

}  // namespace FDISK
