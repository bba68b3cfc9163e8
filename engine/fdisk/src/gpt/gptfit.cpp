// SPDX-License-Identifier: GPL-2.0-or-later
// A GPT made for one disk size placed on a disk of another: the primary
// copy names the backup at the old disk's last block and a usable range up
// to it. Refitting moves the backup to this disk's end and ends the usable
// range in front of it; the entries stay as they are.
//
// Crash invariant: one valid copy at every write. The new backup (array
// and header in one transfer) is written while the primary still stands,
// or, for a table copied from another disk, before the primary arrives;
// the primary's one header block then follows. A cut between leaves a
// valid backup and a primary that tells the same entries. A copier that
// brings the primary with other blocks in one transfer fits its header in
// memory first (FitGptPrimaryInBlocks), so that no write ever names the
// old disk's end.
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/gptfit.h"
#include "engine/fdisk/src/gpt/gptdisk.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/layout/layoututils.h"

namespace FDISK {

namespace {

// Where a refitted table goes on a disk of a given size.
struct Refit {
  uint32_t blockSize = 0;
  uint32_t shift = 0;
  uint32_t arrayBlocks = 0;
  uint64_t lastLba = 0;     // the backup header
  uint64_t lastUsable = 0;  // in front of the backup array
  bool needed = false;      // the primary names another end
};

// 87 when an entry, or the first usable block, lies past the usable range
// a table of totalBlocks would leave.
uint32_t PlanRefit(const EfiPartitionTableHeader& h, const void* array, uint32_t shift,
                   uint64_t totalBlocks, Refit* r) {
  r->blockSize = 1u << shift;
  r->shift = shift;
  const uint64_t arrayBytes = static_cast<uint64_t>(h.Entries) * h.SizeOfEntry;
  r->arrayBlocks = static_cast<uint32_t>((arrayBytes + r->blockSize - 1) >> shift);
  if (totalBlocks < uint64_t{r->arrayBlocks} + 3) return FDISK_E_INVALID_PARAMETER;
  r->lastLba = totalBlocks - 1;
  r->lastUsable = r->lastLba - r->arrayBlocks - 1;
  r->needed = h.AlternateLba != r->lastLba || h.LastUsableLba != r->lastUsable;
  if (h.FirstUsableLba > r->lastUsable) return FDISK_E_INVALID_PARAMETER;
  const auto* slots = static_cast<const EfiPartitionEntry*>(array);
  for (uint32_t i = 0; i < h.Entries; ++i) {
    if (IsGuidZero(slots[i].PartitionTypeGUID)) continue;
    if (slots[i].EndingLBA > r->lastUsable) return FDISK_E_INVALID_PARAMETER;
  }
  return FDISK_OK;
}

// The header's CRC over its own size (checked to lie within its block).
void SealHeader(EfiPartitionTableHeader* h) {
  h->HeaderCRC32 = 0;
  h->HeaderCRC32 = CalculateCrc32(h, h->HeaderSize);
}

// Plans the refit to a disk of totalBlocks and applies it to the header in
// memory: the alternate and the last usable LBA name the new end, and the
// CRC follows. A header already made for that size stays as it is.
uint32_t FitHeader(EfiPartitionTableHeader* h, const void* array, uint32_t shift,
                   uint64_t totalBlocks, Refit* r) {
  const uint32_t status = PlanRefit(*h, array, shift, totalBlocks, r);
  if (status || !r->needed) return status;
  h->AlternateLba = r->lastLba;
  h->LastUsableLba = r->lastUsable;
  SealHeader(h);
  return FDISK_OK;
}

// Only the standard array right behind the header is refitted.
bool StandardPrimary(const EfiPartitionTableHeader& h) {
  return h.PartitionEntryLba == 2 && h.Entries == kGptEntries;
}

// The primary copy of the disk, valid within the disk's own blocks.
uint32_t ReadPrimary(CDiskRWBlock* disk, OMVL::CMemoryManager* mm, uint32_t shift,
                     uint64_t totalBlocks, DlBuffer* header, void** array) {
  const uint32_t status =
      CheckGptTable(1, header->get(), mm, disk, shift, array, true, totalBlocks);
  if (status) return status;
  if (!StandardPrimary(*header->as<EfiPartitionTableHeader>())) return FDISK_E_INVALID_PARAMETER;
  return FDISK_OK;
}

// The backup copy of a fitted primary header at the disk's end, then, with
// primary set, the header that names it.
uint32_t WriteRefit(CDiskRWBlock* disk, OMVL::CMemoryManager* mm, const Refit& r, DlBuffer* header,
                    const void* array, bool primary) {
  const size_t arrayBytes = size_t{r.arrayBlocks} << r.shift;
  DlBuffer backup(mm, arrayBytes + r.blockSize);
  if (!backup) return FDISK_E_NO_MEMORY;
  std::memset(backup.get(), 0, arrayBytes + r.blockSize);
  const auto* h = header->as<EfiPartitionTableHeader>();
  std::memcpy(backup.get(), array, arrayBytes);
  auto* b = reinterpret_cast<EfiPartitionTableHeader*>(backup.get() + arrayBytes);
  std::memcpy(b, h, h->HeaderSize);
  b->Lba = r.lastLba;
  b->AlternateLba = 1;
  b->PartitionEntryLba = r.lastLba - r.arrayBlocks;
  SealHeader(b);
  uint32_t status = disk->WriteBlocks(r.lastLba - r.arrayBlocks, backup.get(), r.arrayBlocks + 1);
  if (status == FDISK_OK && primary) status = disk->WriteBlocks(1, header->get(), 1);
  if (status) FDISK_DL_ERROR(status);
  return status;
}

// The disk's size in GPT blocks, which must be blockSize bytes.
uint32_t DiskBlocks(CDiskRWBlock* disk, uint32_t blockSize, uint64_t* totalBlocks) {
  DISK_INFORMATION info;
  if (const uint32_t status = QueryDiskInformation(disk, &info)) return status;
  if (GptBlockSize(info) != blockSize) return FDISK_E_INVALID_PARAMETER;
  *totalBlocks =
      static_cast<uint64_t>(info.TotalSectors) * info.BytesPerSector >> SectorShift(blockSize);
  return FDISK_OK;
}

enum class RefitWrite { None, Backup, Both };

// Reads the primary copy of `from` and plans its refit to `to` (of
// totalBlocks, or its own size); writes the backup copy onto `to`, or the
// backup and the primary header, as asked and where needed.
uint32_t RefitGpt(CDiskRWBlock* from, CDiskRWBlock* to, OMVL::CMemoryManager* mm,
                  uint64_t totalBlocks, RefitWrite write) {
  if (!from || !mm || (write != RefitWrite::None && !to)) return FDISK_E_INVALID_PARAMETER;
  DISK_INFORMATION info;
  if (const uint32_t status = QueryDiskInformation(from, &info)) return status;
  const uint32_t blockSize = GptBlockSize(info);
  const uint32_t shift = SectorShift(blockSize);
  const uint64_t ownBlocks =
      static_cast<uint64_t>(info.TotalSectors) * info.BytesPerSector >> shift;
  if (to && to != from) {
    if (const uint32_t status = DiskBlocks(to, blockSize, &totalBlocks)) return status;
    to->SetBlockSize(blockSize);
  }
  if (!totalBlocks) totalBlocks = ownBlocks;
  from->SetBlockSize(blockSize);
  DlBuffer header(mm, blockSize);
  if (!header) return FDISK_E_NO_MEMORY;
  void* array = nullptr;
  uint32_t status = ReadPrimary(from, mm, shift, ownBlocks, &header, &array);
  Refit r;
  if (status == FDISK_OK)
    status = FitHeader(header.as<EfiPartitionTableHeader>(), array, shift, totalBlocks, &r);
  if (status == FDISK_OK && write != RefitWrite::None && (r.needed || to != from))
    status = WriteRefit(to, mm, r, &header, array, write == RefitWrite::Both);
  if (array) mm->Free(array);
  return status;
}

}  // namespace

}  // namespace FDISK

extern "C" uint32_t CheckGptFitsBlocks(FDISK::CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                                       uint64_t totalBlocks) {
  if (!totalBlocks) return FDISK::FDISK_E_INVALID_PARAMETER;
  return FDISK::RefitGpt(disk, nullptr, mm, totalBlocks, FDISK::RefitWrite::None);
}

extern "C" uint32_t WriteRefittedGptBackup(FDISK::CDiskRWBlock* source, FDISK::CDiskRWBlock* target,
                                           OMVL::CMemoryManager* mm) {
  if (!target) return FDISK::FDISK_E_INVALID_PARAMETER;
  return FDISK::RefitGpt(source, target, mm, 0, FDISK::RefitWrite::Backup);
}

extern "C" uint32_t FitGptToDisk(FDISK::CDiskRWBlock* disk, OMVL::CMemoryManager* mm) {
  return FDISK::RefitGpt(disk, disk, mm, 0, FDISK::RefitWrite::Both);
}

extern "C" uint32_t FitGptPrimaryInBlocks(void* blocks, uint32_t blockCount, uint32_t blockSize,
                                          FDISK::CDiskRWBlock* disk) {
  using namespace FDISK;
  if (!blocks || !disk || blockSize < 512 || (blockSize & (blockSize - 1)) != 0 || blockCount < 2)
    return FDISK_E_INVALID_PARAMETER;
  uint64_t totalBlocks = 0;
  if (const uint32_t status = DiskBlocks(disk, blockSize, &totalBlocks)) return status;
  auto* bytes = static_cast<uint8_t*>(blocks);
  // Checked and fitted on a copy of the header's bytes: blocks that are
  // refused stay as they were read.
  alignas(8) uint8_t copy[512];
  std::memcpy(copy, bytes + blockSize, sizeof copy);
  const uint32_t shift = SectorShift(blockSize);
  if (const uint32_t status = CheckGptHeader(copy, 1, shift, true)) return status;
  auto* h = reinterpret_cast<EfiPartitionTableHeader*>(copy);
  if (!StandardPrimary(*h)) return FDISK_E_INVALID_PARAMETER;
  const uint64_t arrayBytes = uint64_t{h->Entries} * h->SizeOfEntry;
  if (((arrayBytes + blockSize - 1) >> shift) > blockCount - 2) return FDISK_E_INVALID_PARAMETER;
  const uint8_t* array = bytes + 2 * size_t{blockSize};
  if (CalculateCrc32(array, static_cast<uint32_t>(arrayBytes)) != h->PartitionEntryArrayCRC32)
    return OMVL::OMVL_E_UNKNOWN_FS;
  Refit r;
  if (const uint32_t status = FitHeader(h, array, shift, totalBlocks, &r)) return status;
  std::memcpy(bytes + blockSize, copy, sizeof copy);
  return FDISK_OK;
}
