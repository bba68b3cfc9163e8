// SPDX-License-Identifier: GPL-2.0-or-later
// Why this table exists: a partition that becomes primary leaves the
// extended chain, and one that becomes logical joins it. Sector 0 and the
// boot record that drops (or links in) the partition are two sectors, and
// no order of writing them keeps the partition in a sound table: the
// record first leaves it in no table, sector 0 first leaves it both in
// sector 0 and in a chain that reaches beyond the shrunk extended
// partition (or outside a widened one). Sector 0 naming every data
// partition directly, with no extended partition, reads the same
// partitions whatever the chain behind it holds: written before the chain
// changes, it carries the disk from the old table to the new one, which
// the commit then writes chain first and sector 0 last, as always.
#include "engine/stub1/model/table/disk_allprimary.h"

#include <vector>

#include "engine/fdisk/mbrrecord.h"
#include "engine/fdisk/sectorzero.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/disksectors.h"

namespace {

// The entry of one partition as a primary: its start counted from sector
// 0, its CHS fields as the commit gives them.
FDISK::MbrEntryFields PrimaryEntryOf(CDisk* disk, CPartition* part) {
  tag_Partition params{};
  part->GetParams(&params);
  const DiskGeometry& physical = disk->GetPhysicalGeometry();
  const bool haveGeometry = physical.heads && physical.sectorsPerTrack;
  const uint64_t lastCylinder = physical.cylinders ? physical.cylinders : disk->GetLastCylinder();
  auto cylinderOf = [&](uint64_t sector, uint16_t recorded) -> uint64_t {
    return haveGeometry ? disk->GetPhysicalCylinder(sector) : recorded;
  };
  FDISK::MbrEntryFields fields;
  fields.bootable = part->IsBootable();
  fields.type = part->GetType();
  FDISK::PackChs(fields.startChs, params.startHead, params.startSector,
                 cylinderOf(params.firstSector, params.startCylinder), lastCylinder);
  FDISK::PackChs(fields.endChs, params.endHead, params.endSector,
                 cylinderOf(params.lastSector, params.endCylinder), lastCylinder);
  fields.relative = static_cast<uint32_t>(static_cast<uint64_t>(params.firstSector));
  fields.count =
      static_cast<uint32_t>(static_cast<uint64_t>(params.lastSector) - params.firstSector + 1);
  return fields;
}

}  // namespace

JRV_STATUS WriteEveryPartitionAsPrimary(CDisk* disk, bool* written) {
  *written = false;
  if (!CBaseObj::IsWriteEnable() || !disk->IsMBR() || disk->IsDynamic() || disk->IsMBRAbsent())
    return JRV_OK;
  std::vector<CPartition*> parts;
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
       p = disk->GetNextNotFreePartitionEx(p)) {
    if (p->IsExtended()) continue;
    // An entry in error, or one beyond what an entry holds, is written
    // only as the disk holds it: the step is left out.
    if (p->IsError() || p->GetEnd() >> 32) return JRV_OK;
    parts.push_back(p);
  }
  if (parts.empty() || parts.size() > FDISK::kMbrEntryCount) return JRV_OK;
  CDiskSectors sectors(disk);
  FDISK::CSectorZero zero;
  if (const JRV_STATUS st = zero.Read(sectors)) return st;
  zero.ClearTable();
  for (uint32_t slot = 0; slot < parts.size(); ++slot)
    zero.SetEntry(slot, PrimaryEntryOf(disk, parts[slot]));
  if (const JRV_STATUS st = zero.Write(sectors)) return st;
  *written = true;
  return JRV_OK;
}
