// SPDX-License-Identifier: GPL-2.0-or-later
// The planner's view of a partition of the model (entryplan.h).
#include "engine/stub1/model/table/entryplan.h"

#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"

namespace entryplan {

FDISK::EntryGrid GridOf(CPartition* part, CDisk* disk) {
  FDISK::EntryGrid grid;
  grid.cylinder = disk->GetCylinderSize();
  grid.lastUsable = disk->GetLastUsableSector();
  // A logical starts behind its boot record; the disk knows where.
  if (part->IsPrimary())
    grid.alignStart = [disk](uint64_t sector) { return disk->CorrectPrimaryStart(sector); };
  else
    grid.alignStart = [disk](uint64_t sector) { return disk->CorrectLogicalStart(sector); };
  return grid;
}

FDISK::EntrySurroundings SurroundingsOf(CPartition* part, CDisk* disk) {
  FDISK::EntrySurroundings around;
  const bool holdsLogicals = part->GetObjType() == OBJ_TYPE_EXTENDED_PARTITION;
  around.level = !part->IsPrimary() ? FDISK::EntryLevel::logical
                 : holdsLogicals    ? FDISK::EntryLevel::extended
                                    : FDISK::EntryLevel::primary;
  if (CPartition* prev = disk->GetPrevNotFreePartition(part)) around.previousEnd = prev->GetEnd();
  if (CPartition* next = disk->GetNextNotFreePartition(part)) around.nextStart = next->GetStart();
  if (around.level == FDISK::EntryLevel::logical) {
    if (CExtendedPartition* ext = disk->GetExtended()) {
      around.container = FDISK::SectorExtent{ext->GetStart(), ext->GetEnd()};
      CPartition* next = ext->GetNextPartition(part);
      if (next && !next->IsFreeSpace()) around.adjacentMemberStart = next->GetStart();
    }
  }
  if (holdsLogicals) {
    auto* ext = static_cast<CExtendedPartition*>(part);
    around.secondCylinder = disk->GetAbsoluteSector(1, 0, 1);
    if (CPartition* first = ext->GetFirstNotFreePartition())
      around.firstMemberStart = first->GetStart();
    if (CPartition* last = ext->GetLastNotFreePartition()) around.lastMemberEnd = last->GetEnd();
  }
  return around;
}

}  // namespace entryplan
