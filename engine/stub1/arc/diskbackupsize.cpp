// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the bytes a backup of the disk reads and the size its archive is
// expected to reach.
#include "engine/api/actblocks_backup.h"
#include "engine/stub1/arc/diskarchivefile.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"

uint64_t CDisk::GetBackupSizeBytes(void* params) {
  const auto* info = static_cast<const _BACKUP_INFO*>(params);
  if (!info || (info->flags & BACKUP_ONE_TO_ONE)) return GetSize() * GetSectorSize();
  if (info->flags & (BACKUP_MBR | BACKUP_FIRST_TRACK | BACKUP_LAYOUT)) return 1;
  uint64_t total = 0;
  // The extended partition adds up its own members.
  for (CPartition* p = GetFirstPartition(); p; p = p->GetNextPartition())
    if (!p->IsFreeSpace()) total += p->GetBackupSizeBytes(params);
  return total;
}

uint64_t CDisk::ArcPredictArchiveSize(uint8_t level, uint8_t type, CNewArchive* /*base*/) {
  const uint8_t each = type ? type : uint8_t{PREDICT_SAMPLED_TRIAL};
  uint64_t total = 0;
  for (CPartition* p = GetFirstPartition(); p; p = p->GetNextPartition()) {
    if (p->IsFreeSpace()) continue;
    // The hidden backup partition is left out as a backup leaves it out.
    if (!p->IsExtended() && !DiskArcIsArchived(p)) continue;
    total += p->ArcPredictArchiveSize(level, each, nullptr);
  }
  return total;
}
