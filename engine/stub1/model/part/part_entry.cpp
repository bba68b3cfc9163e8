// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: placing boundaries on the disk's grid, storing new
// boundaries, and forming a 16-byte MBR table entry.
#include "engine/fdisk/mbrrecord.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/part/part.h"

uint64_t CPartition::CorrectNewStart(uint64_t start, uint64_t low) {
  CDisk* disk = GetDisk();
  if (!disk) return start;  // no grid to place it on
  const bool primary = IsPrimary();
  uint64_t bound = low;
  if (CPartition* prev = disk->GetPrevNotFreePartition(this))
    bound = prev->GetEnd() + (primary ? 1 : 2);
  auto align = [&](uint64_t s) {
    return primary ? disk->CorrectPrimaryStart(s) : disk->CorrectLogicalStart(s);
  };
  const uint64_t aligned = align(start);
  if (aligned >= bound) return aligned;
  return align(disk->GetNextCylinderStart(bound));
}

uint64_t CPartition::CorrectNewEnd(uint64_t end, uint64_t) {
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_NO_SUCH_DISK;
  uint64_t e = disk->GetCylinderEnd(end);
  const uint64_t last = disk->GetLastUsableSector();
  if (e > last) e = disk->GetCylinderEnd(last) <= last ? last : disk->GetPrevCylinderEnd(last);
  if (!IsPrimary()) {
    if (CExtendedPartition* ext = disk->GetExtended()) {
      if (e > ext->GetEnd()) e = ext->GetEnd();
      CPartition* next = ext->GetNextPartition(this);
      if (next && !next->IsFreeSpace() && e + 1 >= next->GetStart())
        e = disk->GetPrevCylinderEnd(next->GetStart() - 1);
    }
  }
  CPartition* next = disk->GetNextNotFreePartition(this);
  if (next && e >= next->GetStart()) e = disk->GetPrevCylinderEnd(next->GetStart());
  return e;
}

JRV_STATUS CPartition::SetStartEnd(uint64_t start, uint64_t end, int commit) {
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_NO_SUCH_DISK;
  if (GetStart() == start && GetEnd() == end) return JRV_OK;
  if (GetStart() != start) {
    m_params.firstSector = start;
    m_params.startCylinder = static_cast<uint16_t>(disk->GetCylinder(start));
    m_params.startHead = disk->GetSide(start);
    m_params.startSector = disk->GetSector(start);
  }
  if (GetEnd() != end) {
    m_params.lastSector = end;
    m_params.endCylinder = static_cast<uint16_t>(disk->GetCylinder(end));
    m_params.endHead = disk->GetSide(end);
    m_params.endSector = disk->GetSector(end);
  }
  JRV_STATUS rc = JRV_OK;
  if (IsPrimary()) {
    rc = disk->CorrectPartitionsList();
  } else if (CExtendedPartition* ext = disk->GetExtended()) {
    rc = ext->CorrectPartitionsList();
  }
  if (rc == JRV_OK && commit) disk->Commit(0, 0);
  return rc;
}

void CPartition::FormPartitionEntry(t_PartitionInfo* entry, uint8_t type, int bootable,
                                    uint64_t start, uint32_t relative, uint64_t size) {
  if (!entry) return;
  if (bootable) entry->Status = FDISK::kMbrBootable;
  entry->Type = type;
  entry->RelativeSector = relative;
  entry->SectorCount = static_cast<uint32_t>(size);
  // CHS addresses are physical throughout: the cylinder too, and the
  // cylinder they are clamped to (the working geometry's may be 2 MiB).
  CDisk* disk = GetDisk();
  const uint64_t physical = disk ? disk->GetPhysicalGeometry().cylinders : 0;
  const uint64_t lastCylinder = static_cast<uint32_t>(physical ? physical : GetLastCylinder());
  auto cylinder = [&](uint64_t sector) {
    return disk && physical ? disk->GetPhysicalCylinder(sector) : GetCylinder(sector);
  };
  const uint64_t last = start + size - 1;
  FDISK::PackChs(entry->StartChs, GetSide(start), GetSector(start), cylinder(start), lastCylinder);
  FDISK::PackChs(entry->EndChs, GetSide(last), GetSector(last), cylinder(last), lastCylinder);
}
