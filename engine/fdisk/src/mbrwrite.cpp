// SPDX-License-Identifier: GPL-2.0-or-later
// Writing the MBR view back: only the slots flagged for rewriting change,
// the other slots keep the bytes on disk.
#include <cstring>
#include <new>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/api/fdisk/mbrsector.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/dlbuffer.h"
#include "engine/fdisk/src/dlstatus.h"
#include "engine/fdisk/src/layoututils.h"
#include "engine/fdisk/src/mbrdisk.h"

namespace FDISK {

namespace {

// Turns the flat view back into table sectors, four entries to a table, where table 0 is the MBR
// and the later ones are extended boot records. WritePartitionTable lets CheckView walk the groups
// before it touches a table, then reads each sector, changes the flagged slots in memory through
// FillSlot and writes the changed sectors from tail to head. CheckView and the build loop must
// derive the same bases from the links, because FillSlot relies on the check having passed. A
// super floppy view takes its own path, which leaves the bytes of sector 0 alone.
const PARTITION_INFORMATION kEmptyEntry{};

// Lets the loops run over full groups of four. With 5 entries there are 2 tables, and indexes 5 to
// 7 give the empty entry; as it isn't flagged, those slots keep what the disk holds.
const PARTITION_INFORMATION& EntryOf(const DRIVE_LAYOUT_INFORMATION* layout, uint32_t index) {
  return index < layout->PartitionCount ? layout->Entry(index) : kEmptyEntry;
}

bool IsSuperFloppyView(const DRIVE_LAYOUT_INFORMATION* layout) {
  return layout->PartitionCount == 1 && layout->Entry(0).StartingOffset == 0 &&
         layout->Entry(0).HiddenSectors == 0;
}

struct Geometry {
  // The cylinder limit must be at least 1, since PutChs subtracts 1 from it; WritePartitionTable
  // keeps it between 1 and 1024. All sizes are in sectors.
  uint64_t cylinderLimit;
  uint64_t cylinderSize;
  uint32_t sectorsPerTrack;
};

void PutChs(uint8_t* chs, uint64_t sector, const Geometry& g) {
  if (g.cylinderSize == 0 || g.sectorsPerTrack == 0) {
    // No geometry: the customary "beyond CHS" value.
    chs[0] = 0xFE;
    chs[1] = 0xFF;
    chs[2] = 0xFF;
    return;
  }
  uint64_t cylinder = sector / g.cylinderSize;
  // The cylinder field has 10 bits, so a sector beyond the limit gets the last cylinder while head
  // and sector keep their computed values.
  if (cylinder > g.cylinderLimit - 1) cylinder = g.cylinderLimit - 1;
  const uint64_t inCylinder = sector % g.cylinderSize;
  const uint32_t head = static_cast<uint32_t>(inCylinder / g.sectorsPerTrack);
  // Sectors count from 1 within a track. With 63 sectors a track and 255 heads, sector 2048 is
  // cylinder 0, head 32, sector 33.
  const uint32_t sectorInTrack = static_cast<uint32_t>(inCylinder % g.sectorsPerTrack) + 1;
  chs[0] = static_cast<uint8_t>(head);
  // The upper two bits of the cylinder share this byte with the sector: cylinder 1023 gives 0xC0
  // here and 0xFF in the next byte.
  chs[1] = static_cast<uint8_t>((sectorInTrack & 0x3F) | ((cylinder >> 2) & 0xC0));
  chs[2] = static_cast<uint8_t>(cylinder & 0xFF);
}

// The sector values of one rewritten slot, or false when they do not fit
// the 32-bit fields of the entry.
bool SlotSectors(const PARTITION_INFORMATION& e, uint32_t shift, uint64_t base, uint32_t* relative,
                 uint32_t* count) {
  const uint64_t start = static_cast<uint64_t>(e.StartingOffset) >> shift;
  const uint64_t length = static_cast<uint64_t>(e.PartitionLength) >> shift;
  // Testing start against base first keeps the subtraction from wrapping. The outputs are left
  // unset on failure.
  if (start < base || start - base > 0xFFFFFFFFull || length > 0xFFFFFFFFull) return false;
  *relative = static_cast<uint32_t>(start - base);
  *count = static_cast<uint32_t>(length);
  return true;
}

// Walks the groups as the writer will and checks that every rewritten slot
// fits its entry and that the groups are chained; nothing is written when
// this fails.
bool CheckView(const DRIVE_LAYOUT_INFORMATION* layout, uint32_t shift, uint32_t tables) {
  uint64_t current = 0;
  uint64_t extendedBase = 0;
  for (uint32_t t = 0; t < tables; ++t) {
    bool haveLink = false;
    uint64_t next = 0;
    for (uint32_t slot = 0; slot < 4; ++slot) {
      const PARTITION_INFORMATION& e = EntryOf(layout, 4 * t + slot);
      const bool link = IsContainerPartition(e.PartitionType);
      if (e.RewritePartition && e.PartitionType != 0) {
        uint32_t relative, count;
        // A link in a boot record is relative to the extended partition, anything else to the
        // table that holds it. In the MBR both bases are 0.
        const uint64_t base = (t > 0 && link) ? extendedBase : current;
        if (!SlotSectors(e, shift, base, &relative, &count)) {
          _FDiskTrace("PartitionEntry[%u] does not fit the MBR: start 0x%llx, length 0x%llx\n",
                      4 * t + slot, static_cast<unsigned long long>(e.StartingOffset),
                      static_cast<unsigned long long>(e.PartitionLength));
          return false;
        }
      }
      // Links are followed whether flagged or not, because the place of the next table depends on
      // them.
      if (link) {
        haveLink = true;
        next = static_cast<uint64_t>(e.StartingOffset) >> shift;
      }
    }
    // A further group needs a link to give it a sector, and sector 0 can't be that place because
    // the MBR is there. The last group may do without one.
    if (t + 1 < tables && (!haveLink || next == 0)) {
      _FDiskTrace("PartitionEntry group %u has no link to the next table\n", t);
      return false;
    }
    current = next;
    if (t == 0) extendedBase = next;
  }
  return true;
}

void FillSlot(MbrPartitionEntry* slot, const PARTITION_INFORMATION& e, uint32_t shift,
              uint64_t base, const Geometry& g) {
  std::memset(slot, 0, sizeof *slot);
  // A flagged entry of type 0 clears its slot, which is how a partition is removed from the table.
  if (e.PartitionType == 0) return;
  uint32_t relative = 0, count = 0;
  // The result isn't tested here: CheckView has accepted the same entry with the same base.
  SlotSectors(e, shift, base, &relative, &count);
  slot->Status = e.BootIndicator ? 0x80 : 0;
  slot->Type = e.PartitionType;
  slot->RelativeSector = relative;
  slot->SectorCount = count;
  const uint64_t first = static_cast<uint64_t>(e.StartingOffset) >> shift;
  PutChs(slot->StartChs, first, g);
  // The end is the last sector inside the partition: first 2048 with count 100 ends at 2147. A
  // count of 0 would give the sector before the start, so the start is used instead.
  PutChs(slot->EndChs, count ? first + count - 1 : first, g);
}

uint32_t WriteTableSector(CDiskRWBlock* disk, uint64_t sector, const uint8_t* buffer,
                          uint32_t diskNumber) {
  const uint32_t status = disk->WriteBlocks(sector, buffer, 1);
  if (status) {
    _FDiskTrace("Write sector 0x%x error 0x%x\n", static_cast<uint32_t>(sector), status);
    FDISK_DL_ERROR(status);
    return status;
  }
  // The sector is already on the disk, so a failed reread is traced but doesn't turn the write
  // into an error.
  if (disk->IoCtl(DISKRW_IOCTL_REREAD_PARTITIONS, nullptr, 0, nullptr, 0, nullptr))
    _FDiskTrace("Unable to update disk %d properties.\n", static_cast<int>(diskNumber));
  return FDISK_OK;
}

uint32_t ReadTableSector(CDiskRWBlock* disk, uint64_t sector, uint8_t* buffer) {
  const uint32_t status = disk->ReadBlocks(sector, buffer, 1);
  if (status) {
    _FDiskTrace("Read sector 0x%x error 0x%x\n", static_cast<uint32_t>(sector), status);
    FDISK_DL_ERROR(status);
  }
  return status;
}

// A removable disk without a table keeps sector 0 as it is.
uint32_t WriteSuperFloppy(CDiskRWBlock* disk, const DRIVE_LAYOUT_INFORMATION* layout,
                          uint8_t* sector, uint32_t diskNumber) {
  uint32_t status = ReadTableSector(disk, 0, sector);
  // The sector goes back with the bytes just read; the effect is the reread request that follows a
  // write.
  if (status == FDISK_OK && layout->Entry(0).RewritePartition)
    status = WriteTableSector(disk, 0, sector, diskNumber);
  return status;
}

}  // namespace

uint32_t WritePartitionTable(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                             const DISK_INFORMATION* info, const DRIVE_LAYOUT_INFORMATION* layout) {
  if (!layout) {
    FDISK_DL_ERROR(1);
    return FDISK_E_INVALID_PARAMETER;
  }
  // Rounds up, so a partly filled last group still counts as a table.
  const uint32_t tables = (layout->PartitionCount + 3) / 4;
  const bool superFloppy = IsSuperFloppyView(layout);
  if (superFloppy) {
    const PARTITION_INFORMATION& e = layout->Entry(0);
    if (e.PartitionNumber == 0 || e.PartitionType != 4 || e.BootIndicator) {
      FDISK_DL_ERROR(OMVL::OMVL_E_BAD_PARAMETER);
      return OMVL::OMVL_E_BAD_PARAMETER;
    }
  }

  DISK_INFORMATION local;
  if (!info) {
    if (const uint32_t status = QueryDiskInformation(disk, &local)) return status;
    info = &local;
  }
  const uint32_t bps = info->BytesPerSector;
  const uint32_t shift = SectorShift(bps);
  // Comes before a table sector is read or written, so a view that doesn't fit leaves the disk
  // unchanged.
  if (!superFloppy && !CheckView(layout, shift, tables)) {
    FDISK_DL_ERROR(1);
    return FDISK_E_INVALID_PARAMETER;
  }
  const uint32_t sectorSize = bps > 512 ? bps : 512;
  DlBuffer buffer(mm, sectorSize);
  if (!buffer) {
    FDISK_DL_ERROR(2);
    return FDISK_E_NO_MEMORY;
  }
  disk->SetBlockSize(sectorSize);
  uint8_t* s = buffer.get();
  const uint32_t diskNumber = info->DiskNumber;
  if (superFloppy) {
    const uint32_t status = WriteSuperFloppy(disk, layout, s, diskNumber);
    if (status == FDISK_OK) _FDiskTrace("Mbr: partition table is updated successfully\n");
    return status;
  }
  if (tables == 0) return FDISK_OK;

  Geometry g;
  const uint64_t cylinders = info->Cylinders;
  g.cylinderLimit = (cylinders == 0 || cylinders > 1024) ? 1024 : cylinders;
  g.sectorsPerTrack = info->SectorsPerTrack;
  g.cylinderSize = static_cast<uint64_t>(info->TracksPerCylinder) * g.sectorsPerTrack;

  uint32_t status = ReadTableSector(disk, 0, s);
  if (status) return status;
  // Sector 0 is read once just to find out where the MBR table is; the loop below reads that table
  // again into its own place.
  const uint64_t mbrSector = MbrSlot(s, 0)->Type == kEzDriveType ? 1 : 0;

  // Every table sector is built before one is written; then they are
  // written from the end of the chain to its head, sector 0 last, so that
  // a table written links only to tables already on the disk.
  struct Table {
    // Differs from the base used for offsets when the MBR table is in sector 1: there physical is
    // 1 while current stays 0.
    uint64_t physical;
    bool changed;
  };
  std::vector<Table> order;
  std::vector<uint8_t> sectors;
  try {
    order.reserve(tables);
    sectors.resize(static_cast<size_t>(tables) * sectorSize);
  } catch (const std::bad_alloc&) {
    FDISK_DL_ERROR(2);
    return FDISK_E_NO_MEMORY;
  }
  uint64_t current = 0;
  uint64_t extendedBase = 0;
  for (uint32_t t = 0; t < tables; ++t) {
    const uint64_t physical = t == 0 ? mbrSector : current;
    uint8_t* table = sectors.data() + static_cast<size_t>(t) * sectorSize;
    // Reading first preserves the boot code and the unflagged slots. A table placed on a new
    // sector therefore needs all four entries flagged, or stray bytes of that sector would stay as
    // entries.
    if ((status = ReadTableSector(disk, physical, table)) != FDISK_OK) return status;
    table[kMbrBootSignatureOffset] = 0x55;
    table[kMbrBootSignatureOffset + 1] = 0xAA;
    bool changed = false;
    // A new disk signature alone is enough to have the MBR written, even with no slot flagged.
    if (t == 0 && le::u32(table + kMbrSignatureOffset) != layout->Signature) {
      le::put<uint32_t>(table + kMbrSignatureOffset, layout->Signature);
      changed = true;
    }
    uint64_t next = 0;
    for (uint32_t slot = 0; slot < 4; ++slot) {
      const PARTITION_INFORMATION& e = EntryOf(layout, 4 * t + slot);
      const bool link = IsContainerPartition(e.PartitionType);
      if (e.RewritePartition) {
        changed = true;
        FillSlot(MbrSlot(table, slot), e, shift, (t > 0 && link) ? extendedBase : current, g);
      }
      // Taken from the view and not from the sector, so a moved link leads to the new place of the
      // next table.
      if (link) next = static_cast<uint64_t>(e.StartingOffset) >> shift;
    }
    order.push_back({physical, changed});
    current = next;
    if (t == 0) extendedBase = next;
  }
  // The condition t-- > 0 lets the unsigned index run from tables - 1 down to 0. A failed write
  // stops the loop before the tables that lead to it, sector 0 among them, are changed.
  for (uint32_t t = tables; t-- > 0 && status == FDISK_OK;) {
    if (!order[t].changed) continue;
    status = WriteTableSector(disk, order[t].physical,
                              sectors.data() + static_cast<size_t>(t) * sectorSize, diskNumber);
  }
  if (status == FDISK_OK) _FDiskTrace("Mbr: partition table is updated successfully\n");
  return status;
}

}  // namespace FDISK
