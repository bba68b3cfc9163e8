// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: placing boundaries on the disk's grid, storing new
// boundaries, and forming a 16-byte MBR table entry.
#include "engine/fdisk/mbrrecord.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/entryplan.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/table/tablecommit.h"

// Both corrections are the partition-table library's planner, told where
// this partition lies.
uint64_t CPartition::CorrectNewStart(uint64_t start, uint64_t low) {
  CDisk* disk = GetDisk();
  if (!disk) return start;  // no grid to place it on
  return FDISK::PlanEntryStart(entryplan::GridOf(this, disk), entryplan::SurroundingsOf(this, disk),
                               start, low);
}

uint64_t CPartition::CorrectNewEnd(uint64_t end, uint64_t) {
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_NO_SUCH_DISK;
  return FDISK::PlanEntryEnd(entryplan::GridOf(this, disk), entryplan::SurroundingsOf(this, disk),
                             end);
}

JRV_STATUS CPartition::SetStartEnd(uint64_t start, uint64_t end, int commit) {
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_NO_SUCH_DISK;
  if (GetStart() == start && GetEnd() == end) return JRV_OK;
  if (GetStart() != start) disk->SetStartParams(start, &m_params);
  if (GetEnd() != end) disk->SetEndParams(end, &m_params);
  JRV_STATUS rc = JRV_OK;
  if (IsPrimary()) {
    rc = disk->CorrectPartitionsList();
  } else if (CExtendedPartition* ext = disk->GetExtended()) {
    rc = ext->CorrectPartitionsList();
  }
  if (rc == JRV_OK && commit) CTableCommit(*disk).Commit();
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
