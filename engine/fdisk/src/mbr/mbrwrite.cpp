// SPDX-License-Identifier: GPL-2.0-or-later
// Writing the MBR view back: only the slots flagged for rewriting change,
// the other slots keep the bytes on disk. Sector 0 and the extended boot
// records are formed by the records that own their bytes (CSectorZero,
// CEbrSector); this writer decides what each slot holds and the order of
// the writes.
#include <new>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/api/fdisk/mbrsector.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/ebrchain.h"
#include "engine/fdisk/mbrrecord.h"
#include "engine/fdisk/sectorzero.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/layout/layoututils.h"
#include "engine/fdisk/src/mbr/blocksectors.h"
#include "engine/fdisk/src/mbr/mbrdisk.h"

namespace FDISK {

namespace {

const PARTITION_INFORMATION kEmptyEntry{};

const PARTITION_INFORMATION& EntryOf(const DRIVE_LAYOUT_INFORMATION* layout, uint32_t index) {
  return index < layout->PartitionCount ? layout->Entry(index) : kEmptyEntry;
}

bool IsSuperFloppyView(const DRIVE_LAYOUT_INFORMATION* layout) {
  return layout->PartitionCount == 1 && layout->Entry(0).StartingOffset == 0 &&
         layout->Entry(0).HiddenSectors == 0;
}

// The geometry the CHS fields are counted in, and the number of cylinders
// they may name (at most 1024).
struct Geometry {
  uint64_t cylinderLimit;
  ChsGeometry chs;
};

void PutChs(uint8_t* chs, uint64_t sector, const Geometry& g) {
  if (g.chs.CylinderSize() == 0 || g.chs.sectorsPerTrack == 0) {
    // No geometry: the customary "beyond CHS" value.
    PackChsUnused(chs);
    return;
  }
  ChsAddress at = ChsOf(sector, g.chs);
  if (at.cylinder > g.cylinderLimit - 1) at.cylinder = g.cylinderLimit - 1;
  PackChsExact(chs, at.head, at.sector, at.cylinder);
}

// The sector values of one rewritten slot, or false when they do not fit
// the 32-bit fields of the entry.
bool SlotSectors(const PARTITION_INFORMATION& e, uint32_t shift, uint64_t base, uint32_t* relative,
                 uint32_t* count) {
  const uint64_t start = static_cast<uint64_t>(e.StartingOffset) >> shift;
  const uint64_t length = static_cast<uint64_t>(e.PartitionLength) >> shift;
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
        const uint64_t base = (t > 0 && link) ? extendedBase : current;
        if (!SlotSectors(e, shift, base, &relative, &count)) {
          _FDiskTrace("PartitionEntry[%u] does not fit the MBR: start 0x%llx, length 0x%llx\n",
                      4 * t + slot, static_cast<unsigned long long>(e.StartingOffset),
                      static_cast<unsigned long long>(e.PartitionLength));
          return false;
        }
      }
      if (link) {
        haveLink = true;
        next = static_cast<uint64_t>(e.StartingOffset) >> shift;
      }
    }
    if (t + 1 < tables && (!haveLink || next == 0)) {
      _FDiskTrace("PartitionEntry group %u has no link to the next table\n", t);
      return false;
    }
    current = next;
    if (t == 0) extendedBase = next;
  }
  return true;
}

// What one slot records: nothing for an empty entry.
MbrEntryFields SlotFields(const PARTITION_INFORMATION& e, uint32_t shift, uint64_t base,
                          const Geometry& g) {
  MbrEntryFields fields;
  if (e.PartitionType == 0) return fields;
  SlotSectors(e, shift, base, &fields.relative, &fields.count);
  fields.bootable = e.BootIndicator != 0;
  fields.type = e.PartitionType;
  const uint64_t first = static_cast<uint64_t>(e.StartingOffset) >> shift;
  PutChs(fields.startChs, first, g);
  PutChs(fields.endChs, fields.count ? first + fields.count - 1 : first, g);
  return fields;
}

uint32_t TracedRead(uint32_t status, uint64_t sector) {
  if (status) {
    _FDiskTrace("Read sector 0x%x error 0x%x\n", static_cast<uint32_t>(sector), status);
    FDISK_DL_ERROR(status);
  }
  return status;
}

// A table sector written: the system is asked to read the table again.
uint32_t AfterTableWrite(CDiskRWBlock* disk, uint32_t status, uint64_t sector,
                         uint32_t diskNumber) {
  if (status) {
    _FDiskTrace("Write sector 0x%x error 0x%x\n", static_cast<uint32_t>(sector), status);
    FDISK_DL_ERROR(status);
    return status;
  }
  if (disk->IoCtl(DISKRW_IOCTL_REREAD_PARTITIONS, nullptr, 0, nullptr, 0, nullptr))
    _FDiskTrace("Unable to update disk %d properties.\n", static_cast<int>(diskNumber));
  return FDISK_OK;
}

// A removable disk without a table keeps sector 0 as it is.
uint32_t WriteSuperFloppy(CDiskRWBlock* disk, CSectorDevice& sectors,
                          const DRIVE_LAYOUT_INFORMATION* layout, uint32_t diskNumber) {
  CSectorZero zero;
  uint32_t status = TracedRead(zero.Read(sectors), 0);
  if (status == FDISK_OK && layout->Entry(0).RewritePartition)
    status = AfterTableWrite(disk, zero.Write(sectors), 0, diskNumber);
  return status;
}

// The tables of the view as they will be written: sector 0 (at sector 1
// behind an EZ-Drive entry) and one extended boot record per further group,
// each read from the disk and given the view's flagged slots.
struct ChainTables {
  uint64_t mbrSector = 0;
  CSectorZero zero;
  bool zeroChanged = false;
  std::vector<CEbrSector> records;
  std::vector<bool> recordChanged;
};

uint32_t BuildTables(CSectorDevice& sectors, const DRIVE_LAYOUT_INFORMATION* layout, uint32_t shift,
                     uint32_t tables, const Geometry& g, ChainTables* out) {
  if (const uint32_t status = TracedRead(out->zero.Read(sectors), 0)) return status;
  out->mbrSector = out->zero.Entry(0)->Type == kEzDriveType ? 1 : 0;
  out->records.resize(tables - 1);
  out->recordChanged.assign(tables - 1, false);
  uint64_t current = 0;
  uint64_t extendedBase = 0;
  for (uint32_t t = 0; t < tables; ++t) {
    bool changed = false;
    CEbrSector* record = t > 0 ? &out->records[t - 1] : nullptr;
    if (record) {
      if (const uint32_t status = TracedRead(record->Read(sectors, current), current))
        return status;
      record->PutBootSignature();
    } else {
      const uint32_t status =
          out->mbrSector ? out->zero.ReadCopy(sectors, out->mbrSector) : out->zero.Read(sectors);
      if (TracedRead(status, out->mbrSector)) return status;
      out->zero.PutBootSignature();
      if (out->zero.DiskSignature() != layout->Signature) {
        out->zero.SetDiskSignature(layout->Signature);
        changed = true;
      }
    }
    uint64_t next = 0;
    for (uint32_t slot = 0; slot < 4; ++slot) {
      const PARTITION_INFORMATION& e = EntryOf(layout, 4 * t + slot);
      const bool link = IsContainerPartition(e.PartitionType);
      if (e.RewritePartition) {
        changed = true;
        const MbrEntryFields fields =
            SlotFields(e, shift, (t > 0 && link) ? extendedBase : current, g);
        if (record)
          record->SetEntry(slot, fields);
        else
          out->zero.SetEntry(slot, fields);
      }
      if (link) next = static_cast<uint64_t>(e.StartingOffset) >> shift;
    }
    if (record)
      out->recordChanged[t - 1] = changed;
    else
      out->zeroChanged = changed;
    current = next;
    if (t == 0) extendedBase = next;
  }
  return FDISK_OK;
}

// From the end of the chain to its head, sector 0 last, so that a table
// written links only to tables already on the disk; the first failure ends
// it.
uint32_t WriteTables(CDiskRWBlock* disk, CSectorDevice& sectors, const ChainTables& tables,
                     uint32_t diskNumber) {
  for (size_t r = tables.records.size(); r-- > 0;) {
    if (!tables.recordChanged[r]) continue;
    const CEbrSector& record = tables.records[r];
    if (const uint32_t status =
            AfterTableWrite(disk, record.Write(sectors), record.Sector(), diskNumber))
      return status;
  }
  if (!tables.zeroChanged) return FDISK_OK;
  const uint32_t status = tables.mbrSector ? tables.zero.WriteCopy(sectors, tables.mbrSector)
                                           : tables.zero.Write(sectors);
  return AfterTableWrite(disk, status, tables.mbrSector, diskNumber);
}

}  // namespace

// The sectors are held by the records that form them, not taken from mm.
uint32_t WritePartitionTable(CDiskRWBlock* disk, OMVL::CMemoryManager* /*mm*/,
                             const DISK_INFORMATION* info, const DRIVE_LAYOUT_INFORMATION* layout) {
  if (!layout) {
    FDISK_DL_ERROR(1);
    return FDISK_E_INVALID_PARAMETER;
  }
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
  if (const uint32_t status = QueryDiskInformationUnlessGiven(disk, info, local)) return status;
  const uint32_t bps = info->BytesPerSector;
  const uint32_t shift = SectorShift(bps);
  if (!superFloppy && !CheckView(layout, shift, tables)) {
    FDISK_DL_ERROR(1);
    return FDISK_E_INVALID_PARAMETER;
  }
  const uint32_t sectorSize = bps > 512 ? bps : 512;
  disk->SetBlockSize(sectorSize);
  CBlockSectors sectors(disk, sectorSize);
  const uint32_t diskNumber = info->DiskNumber;
  uint32_t status = FDISK_OK;
  try {
    if (superFloppy) {
      status = WriteSuperFloppy(disk, sectors, layout, diskNumber);
      if (status == FDISK_OK) _FDiskTrace("Mbr: partition table is updated successfully\n");
      return status;
    }
    if (tables == 0) return FDISK_OK;

    Geometry g;
    const uint64_t cylinders = info->Cylinders;
    g.cylinderLimit = (cylinders == 0 || cylinders > 1024) ? 1024 : cylinders;
    g.chs = {static_cast<uint32_t>(info->TracksPerCylinder),
             static_cast<uint32_t>(info->SectorsPerTrack)};

    // Every table sector is built before one is written.
    ChainTables chain;
    if ((status = BuildTables(sectors, layout, shift, tables, g, &chain)) != FDISK_OK)
      return status;
    status = WriteTables(disk, sectors, chain, diskNumber);
  } catch (const std::bad_alloc&) {
    FDISK_DL_ERROR(2);
    return FDISK_E_NO_MEMORY;
  }
  if (status == FDISK_OK) _FDiskTrace("Mbr: partition table is updated successfully\n");
  return status;
}

}  // namespace FDISK
