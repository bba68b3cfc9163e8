// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the MBR and the chain of extended boot records into the MBR view.
#include <cstring>

#include "compat/omvl/omvl_services.h"
#include "engine/fdisk/src/dlbuffer.h"
#include "engine/fdisk/src/dlstatus.h"
#include "engine/fdisk/src/drivelayout.h"
#include "engine/fdisk/src/mbrdisk.h"
#include "engine/fdisk/src/mbrsector.h"

namespace FDISK {

namespace {

// Turns the MBR and the chain of extended boot records into one flat view with four entries for
// each table, empty slots included. ReadPartitionTable follows the links sector by sector and
// appends through ViewBuffer, which may replace the caller's buffer as the view grows. A table
// enters the view whole or not at all, so entry 4 * t + slot can be traced back to its table.
// ChainLinksBack relies on that grouping to tell afterwards whether the chain ended in a loop.
constexpr uint32_t kMaxTables = 128;  // the MBR and 127 extended boot records

// The caller's view buffer, grown in place of the caller's pointer.
class ViewBuffer {
 public:
  // The buffer is freed and replaced through mm, so a buffer passed in must come from that memory
  // manager. The caller's pointer and size are updated in place, and the caller owns the result
  // even after an error.
  ViewBuffer(OMVL::CMemoryManager* mm, DRIVE_LAYOUT_INFORMATION** buffer, uint32_t* size)
      : m_mm(mm), m_buffer(buffer), m_size(size) {}

  // Makes room for at least one entry; 8 when there is no memory.
  uint32_t Prepare() {
    // The view is a header of 8 bytes followed by entries of 32: a size of 40 holds one entry,
    // while 39 holds none and leads to a new buffer.
    const uint32_t capacity = (*m_buffer && *m_size >= 8) ? (*m_size - 8) / 32 : 0;
    if (capacity == 0) {
      DlFree(m_mm, *m_buffer);
      *m_buffer = nullptr;
      if (!Allocate(32)) return FDISK_E_NO_MEMORY;
    }
    View()->PartitionCount = 0;
    View()->Signature = 0;
    return FDISK_OK;
  }

  uint32_t Capacity() const { return (*m_size - 8) / 32; }
  DRIVE_LAYOUT_INFORMATION* View() const { return *m_buffer; }

  // A new entry, zeroed; null when no memory was left to grow.
  PARTITION_INFORMATION* Append() {
    const uint32_t count = View()->PartitionCount;
    if (count >= Capacity()) {
      DRIVE_LAYOUT_INFORMATION* old = *m_buffer;
      *m_buffer = nullptr;
      // Grows to the group of four that count lies in plus one more: a full view of 4 gets room
      // for 12, one of 1 gets room for 8.
      if (!Allocate((count & ~3u) + 8)) {
        *m_buffer = old;
        return nullptr;
      }
      // The old buffer is freed only after the copy; when the allocation fails it is put back, and
      // the size still matches it because Allocate sets the size on success alone. Entry pointers
      // taken before Append may dangle after it.
      std::memcpy(*m_buffer, old, DriveLayoutSize(count));
      m_mm->Free(old);
    }
    View()->PartitionCount = count + 1;
    PARTITION_INFORMATION* e = &View()->Entry(count);
    std::memset(e, 0, sizeof *e);
    return e;
  }

 private:
  bool Allocate(uint32_t entries) {
    const uint32_t size = DriveLayoutSize(entries);
    *m_buffer = static_cast<DRIVE_LAYOUT_INFORMATION*>(m_mm->Malloc(size));
    if (!*m_buffer) {
      FDISK_DL_ERROR(2);
      return false;
    }
    std::memset(*m_buffer, 0, size);
    *m_size = size;
    return true;
  }

  OMVL::CMemoryManager* m_mm;
  DRIVE_LAYOUT_INFORMATION** m_buffer;
  uint32_t* m_size;
};

uint32_t ReadSector(CDiskRWBlock* disk, uint64_t sector, uint8_t* buffer) {
  const uint32_t status = disk->ReadBlocks(sector, buffer, 1);
  if (status) {
    _FDiskTrace("Read sector 0x%x error 0x%x\n", static_cast<uint32_t>(sector), status);
    FDISK_DL_ERROR(status);
  }
  return status;
}

// A removable disk formatted without a table: one type-4 partition over
// the whole disk.
void MakeSuperFloppyView(DRIVE_LAYOUT_INFORMATION* view, const DISK_INFORMATION& info) {
  view->PartitionCount = 1;
  view->Signature = 1;
  PARTITION_INFORMATION& e = view->Entry(0);
  std::memset(&e, 0, sizeof e);
  e.PartitionType = 4;
  e.RecognizedPartition = 1;
  // Widened before multiplying, so a disk of 4 GB or more doesn't overflow 32 bits.
  e.PartitionLength = static_cast<uint64_t>(info.TotalSectors) * info.BytesPerSector;
}

bool LinksBack(const uint64_t* visited, uint32_t count, uint64_t target) {
  for (uint32_t i = 0; i < count; ++i)
    if (visited[i] == target) return true;
  return false;
}

}  // namespace

// ReadPartitionTable stops without an error at a link back, yet keeps the table holding that link.
// So a link in the last group is the sign to look at: if it points to sector 0 or to where an
// earlier group's link points, the chain is a loop. A last link to some other place means that the
// reading stopped for another reason.
bool ChainLinksBack(const DRIVE_LAYOUT_INFORMATION* view) {
  if (!view || view->PartitionCount < 4) return false;
  const uint32_t groups = view->PartitionCount / 4;
  // Group 0 is sector 0; group g + 1 is where group g's link points.
  auto linkOf = [&](uint32_t g) -> const PARTITION_INFORMATION* {
    for (uint32_t i = 4 * g; i < 4 * g + 4; ++i)
      if (IsContainerPartition(view->Entry(i).PartitionType)) return &view->Entry(i);
    return nullptr;
  };
  const PARTITION_INFORMATION* last = linkOf(groups - 1);
  if (!last) return false;
  const uint64_t target = last->StartingOffset;
  if (target == 0) return true;
  for (uint32_t g = 0; g + 1 < groups; ++g) {
    const PARTITION_INFORMATION* link = linkOf(g);
    if (link && static_cast<uint64_t>(link->StartingOffset) == target) return true;
  }
  return false;
}

uint32_t ReadPartitionTable(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                            const DISK_INFORMATION* info, DRIVE_LAYOUT_INFORMATION** buffer,
                            uint32_t* size) {
  if (!buffer || !size) {
    FDISK_DL_ERROR(1);
    return FDISK_E_INVALID_PARAMETER;
  }
  ViewBuffer out(mm, buffer, size);
  // Done before the disk is queried, so the caller holds a valid empty view even if a later step
  // fails.
  if (const uint32_t status = out.Prepare()) return status;

  DISK_INFORMATION local;
  if (!info) {
    if (const uint32_t status = QueryDiskInformation(disk, &local)) return status;
    info = &local;
  }
  const uint32_t bps = info->BytesPerSector;
  const uint32_t sectorSize = bps > 512 ? bps : 512;
  DlBuffer sector(mm, sectorSize);
  if (!sector) {
    FDISK_DL_ERROR(2);
    return FDISK_E_NO_MEMORY;
  }
  disk->SetBlockSize(sectorSize);

  const uint64_t totalSectors = info->TotalSectors;
  const uint64_t endLimit = 2 * totalSectors;
  uint64_t current = 0;
  uint64_t extendedBase = 0;
  bool first = true;
  uint32_t tables = 0;
  uint32_t number = 0;
  bool noStartAndLength = true;
  bool signatureTaken = false;
  uint8_t firstByte = 0;
  uint32_t result = FDISK_OK;
  // The sectors whose tables are in the view: a link back to one of them
  // would repeat the chain.
  uint64_t visited[kMaxTables];

  while (tables < kMaxTables) {
    uint8_t* s = sector.get();
    if ((result = ReadSector(disk, current, s)) != FDISK_OK) break;
    // Without the signature the chain just ends here: result stays FDISK_OK and the tables read so
    // far remain.
    if (!HasBootSignature(s)) break;
    if (first) {
      // With this type in slot 0 the real table is in sector 1. Current stays 0, so the starts are
      // still counted from sector 0.
      if (MbrSlot(s, 0)->Type == kEzDriveType) {
        if ((result = ReadSector(disk, 1, s)) != FDISK_OK) break;
        if (!HasBootSignature(s)) break;
      }
      out.View()->Signature = le::u32(s + kMbrSignatureOffset);
      signatureTaken = true;
      firstByte = s[0];
    }

    const uint32_t groupStart = out.View()->PartitionCount;
    bool abandon = false;
    bool haveLink = false;
    uint64_t next = 0;
    for (uint32_t slot = 0; slot < 4 && !abandon; ++slot) {
      const MbrPartitionEntry* entry = MbrSlot(s, slot);
      const uint8_t type = entry->Type;
      const uint32_t start = entry->RelativeSector;
      const uint32_t count = entry->SectorCount;
      // The range test covers the MBR alone. On a disk of 1000 sectors, start 500 with count 1400
      // passes (1900), and with count 1600 it drops the table (2100). A protective GPT entry at
      // sector 1 is exempt, as its count may be 0xFFFFFFFF whatever the disk size.
      if (first && type != 0 && !(start == 1 && type == PARTITION_GPT_PROTECTIVE)) {
        if (start > totalSectors || static_cast<uint64_t>(start) + count > endLimit) {
          abandon = true;
          break;
        }
      }
      const bool link = IsContainerPartition(type);
      if (link) {
        // A table can continue the chain in one direction only, so a second link makes the whole
        // table unusable.
        if (haveLink) {
          abandon = true;
          break;
        }
        haveLink = true;
        // Links count from the start of the extended partition, not from the current table. With
        // that start at 1000, a link of 500 leads to 1500, and a link of 900 found there leads to
        // 1900, not 2400.
        next = extendedBase + start;
      }
      if (start != 0 && count != 0) noStartAndLength = false;

      PARTITION_INFORMATION* e = out.Append();
      if (!e) {
        result = FDISK_E_NO_MEMORY;
        abandon = true;
        break;
      }
      e->PartitionType = type;
      // The empty slot has been appended all the same, which keeps four entries to a table.
      if (type == 0) continue;
      e->BootIndicator = (entry->Status & 0x80) ? 1 : 0;
      e->PartitionLength = static_cast<uint64_t>(count) * bps;
      e->HiddenSectors = start;
      if (link) {
        e->StartingOffset = (extendedBase + start) * bps;
      } else {
        e->PartitionNumber = ++number;
        e->RecognizedPartition = 1;
        // Unlike a link, a partition counts from the table that holds it: relative start 63 in the
        // boot record at 1500 gives sector 1563.
        e->StartingOffset = (current + start) * bps;
      }
    }
    if (abandon) {
      // The table is not counted: its entries leave the view.
      out.View()->PartitionCount = groupStart;
      break;
    }
    // Recorded before the test below, so a table that links to itself is caught as well.
    visited[tables++] = current;
    if (!haveLink) break;
    if (LinksBack(visited, tables, next)) {
      _FDiskTrace("Extended boot record at 0x%llx links back to 0x%llx: the chain ends there\n",
                  static_cast<unsigned long long>(current), static_cast<unsigned long long>(next));
      break;
    }
    current = next;
    if (first) {
      // Set once, from the link in the MBR; later links are all relative to it.
      extendedBase = next;
      first = false;
    }
  }

  if (tables == 0 && result != FDISK_E_NO_MEMORY) {
    DRIVE_LAYOUT_INFORMATION* view = out.View();
    view->PartitionCount = 0;
    std::memset(&view->Entry(0), 0, sizeof(PARTITION_INFORMATION));
    // This point is reached with a signed sector 0 whose slots were rejected as a table, since
    // four empty slots would have counted as one. A jump opcode in the first byte and no slot with
    // both start and count then speak for a boot sector without a partition table.
    if (info->MediaType == DISK_MEDIA_REMOVABLE && signatureTaken && noStartAndLength &&
        (firstByte == 0xEB || firstByte == 0xE9) && totalSectors != 0)
      MakeSuperFloppyView(view, *info);
  }
  // A read error deep in the chain is returned together with the tables read before it.
  return result;
}

}  // namespace FDISK
