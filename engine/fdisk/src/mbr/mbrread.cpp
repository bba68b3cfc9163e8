// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the MBR and the chain of extended boot records into the MBR view.
#include <cstring>

#include "compat/omvl/services/omvl_services.h"
#include "engine/api/fdisk/mbrsector.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/mbr/mbrdisk.h"

namespace FDISK {

namespace {

constexpr uint32_t kMaxTables = 128;  // the MBR and 127 extended boot records

// The caller's view buffer, grown in place of the caller's pointer.
class ViewBuffer {
 public:
  ViewBuffer(OMVL::CMemoryManager* mm, DRIVE_LAYOUT_INFORMATION** buffer, uint32_t* size)
      : m_mm(mm), m_buffer(buffer), m_size(size) {}

  // Makes room for at least one entry; 8 when there is no memory.
  uint32_t Prepare() {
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
      if (!Allocate((count & ~3u) + 8)) {
        *m_buffer = old;
        return nullptr;
      }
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
  e.PartitionLength = static_cast<uint64_t>(info.TotalSectors) * info.BytesPerSector;
}

bool LinksBack(const uint64_t* visited, uint32_t count, uint64_t target) {
  for (uint32_t i = 0; i < count; ++i)
    if (visited[i] == target) return true;
  return false;
}

// Walks the MBR and the chain of extended boot records behind it into the
// view, four entries per table. A table that cannot be trusted (a first
// table whose entries lie past the disk, two links in one table) leaves
// the view whole, and the walk ends there, as it does at a link back to a
// table already read.
class ChainReader {
 public:
  ChainReader(CDiskRWBlock* disk, const DISK_INFORMATION& info, ViewBuffer& out, uint8_t* sector)
      : m_disk(disk), m_info(info), m_out(out), m_sector(sector) {}

  uint32_t Run();
  uint32_t tables() const { return m_tables; }
  // What a table-less removable disk is recognised by.
  bool LooksSuperFloppy() const {
    return m_info.MediaType == DISK_MEDIA_REMOVABLE && m_signatureTaken && m_noStartAndLength &&
           (m_firstByte == 0xEB || m_firstByte == 0xE9) && m_info.TotalSectors != 0;
  }

 private:
  // Reads the table at m_current (behind an EZ-Drive MBR, the one after
  // it); false when there is none.
  bool ReadTable(uint32_t* result);
  // Adds the table's four entries; false when it is abandoned.
  bool AddTable(uint32_t* result, bool* haveLink, uint64_t* next);
  bool AddEntry(const MbrPartitionEntry* entry, uint32_t* result, bool* haveLink, uint64_t* next);

  CDiskRWBlock* m_disk;
  const DISK_INFORMATION& m_info;
  ViewBuffer& m_out;
  uint8_t* m_sector;
  uint64_t m_current = 0;
  uint64_t m_extendedBase = 0;
  bool m_first = true;
  uint32_t m_tables = 0;
  uint32_t m_number = 0;
  bool m_noStartAndLength = true;
  bool m_signatureTaken = false;
  uint8_t m_firstByte = 0;
  // The sectors whose tables are in the view: a link back to one of them
  // would repeat the chain.
  uint64_t m_visited[kMaxTables];
};

uint32_t ChainReader::Run() {
  uint32_t result = FDISK_OK;
  while (m_tables < kMaxTables) {
    if (!ReadTable(&result)) break;
    const uint32_t groupStart = m_out.View()->PartitionCount;
    bool haveLink = false;
    uint64_t next = 0;
    if (!AddTable(&result, &haveLink, &next)) {
      // The table is not counted: its entries leave the view.
      m_out.View()->PartitionCount = groupStart;
      break;
    }
    m_visited[m_tables++] = m_current;
    if (!haveLink) break;
    if (LinksBack(m_visited, m_tables, next)) {
      _FDiskTrace("Extended boot record at 0x%llx links back to 0x%llx: the chain ends there\n",
                  static_cast<unsigned long long>(m_current),
                  static_cast<unsigned long long>(next));
      break;
    }
    m_current = next;
    if (m_first) {
      m_extendedBase = next;
      m_first = false;
    }
  }
  return result;
}

bool ChainReader::ReadTable(uint32_t* result) {
  uint8_t* s = m_sector;
  if ((*result = ReadSector(m_disk, m_current, s)) != FDISK_OK) return false;
  if (!HasBootSignature(s)) return false;
  if (!m_first) return true;
  if (MbrSlot(s, 0)->Type == kEzDriveType) {
    if ((*result = ReadSector(m_disk, 1, s)) != FDISK_OK) return false;
    if (!HasBootSignature(s)) return false;
  }
  m_out.View()->Signature = le::u32(s + kMbrSignatureOffset);
  m_signatureTaken = true;
  m_firstByte = s[0];
  return true;
}

bool ChainReader::AddTable(uint32_t* result, bool* haveLink, uint64_t* next) {
  for (uint32_t slot = 0; slot < 4; ++slot)
    if (!AddEntry(MbrSlot(m_sector, slot), result, haveLink, next)) return false;
  return true;
}

bool ChainReader::AddEntry(const MbrPartitionEntry* entry, uint32_t* result, bool* haveLink,
                           uint64_t* next) {
  const uint32_t bps = m_info.BytesPerSector;
  const uint8_t type = entry->Type;
  const uint32_t start = entry->RelativeSector;
  const uint32_t count = entry->SectorCount;
  if (m_first && type != 0 && !(start == 1 && type == PARTITION_GPT_PROTECTIVE)) {
    const uint64_t totalSectors = m_info.TotalSectors;
    if (start > totalSectors || static_cast<uint64_t>(start) + count > 2 * totalSectors)
      return false;
  }
  const bool link = IsContainerPartition(type);
  if (link) {
    if (*haveLink) return false;
    *haveLink = true;
    *next = m_extendedBase + start;
  }
  if (start != 0 && count != 0) m_noStartAndLength = false;

  PARTITION_INFORMATION* e = m_out.Append();
  if (!e) {
    *result = FDISK_E_NO_MEMORY;
    return false;
  }
  e->PartitionType = type;
  if (type == 0) return true;
  e->BootIndicator = (entry->Status & 0x80) ? 1 : 0;
  e->PartitionLength = static_cast<uint64_t>(count) * bps;
  e->HiddenSectors = start;
  if (link) {
    e->StartingOffset = (m_extendedBase + start) * bps;
  } else {
    e->PartitionNumber = ++m_number;
    e->RecognizedPartition = 1;
    e->StartingOffset = (m_current + start) * bps;
  }
  return true;
}

}  // namespace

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
  if (const uint32_t status = out.Prepare()) return status;

  DISK_INFORMATION local;
  if (const uint32_t status = QueryDiskInformationUnlessGiven(disk, info, local)) return status;
  const uint32_t bps = info->BytesPerSector;
  const uint32_t sectorSize = bps > 512 ? bps : 512;
  DlBuffer sector(mm, sectorSize);
  if (!sector) {
    FDISK_DL_ERROR(2);
    return FDISK_E_NO_MEMORY;
  }
  disk->SetBlockSize(sectorSize);

  ChainReader chain(disk, *info, out, sector.get());
  const uint32_t result = chain.Run();
  if (chain.tables() == 0 && result != FDISK_E_NO_MEMORY) {
    DRIVE_LAYOUT_INFORMATION* view = out.View();
    view->PartitionCount = 0;
    std::memset(&view->Entry(0), 0, sizeof(PARTITION_INFORMATION));
    if (chain.LooksSuperFloppy()) MakeSuperFloppyView(view, *info);
  }
  return result;
}

}  // namespace FDISK
