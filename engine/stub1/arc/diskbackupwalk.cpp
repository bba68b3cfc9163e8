// SPDX-License-Identifier: GPL-2.0-or-later
// The walk of a disk in disk order for its backup, and which items a disk
// archive stores.
#include "engine/stub1/arc/diskarchivefile.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/services/enginesettings.h"
#include "mirel/settings/layout.h"

CPartition* GetNextPartition(CDisk* disk, CPartition* part) {
  if (!disk || !part) return nullptr;
  if (part->IsPrimary()) return part->GetNextPartition();
  // After the last member of the extended partition the walk goes on with
  // what follows the extended partition.
  if (CPartition* next = part->GetNextPartition()) return next;
  CExtendedPartition* ext = disk->GetExtended();
  return ext ? static_cast<CPartition*>(ext)->GetNextPartition() : nullptr;
}

bool DiskArcIsArchived(CPartition* part) {
  if (!part || part->IsFreeSpace() || part->IsExtended()) return false;
  const t_Layout* layout = EngineSettings::GetLayout();
  if (layout && layout->flag(LF_BK_AS_USUAL_VOLUME)) return true;
  return !part->IsBackupKist() &&
         !part->IsBackupKistBoot(BackupKistBootQuery{.checkNeighbours = true, .askComputer = true});
}

std::vector<CPartition*> DiskArcWalk(CDisk* disk) {
  std::vector<CPartition*> items;
  if (!disk) return items;
  for (CPartition* p = disk->GetFirstPartition(); p;) {
    items.push_back(p);
    CPartition* next = nullptr;
    if (p->IsExtended()) next = static_cast<CExtendedPartition*>(p)->GetFirstPartition();
    p = next ? next : GetNextPartition(disk, p);
  }
  return items;
}
