// SPDX-License-Identifier: GPL-2.0-or-later
// The archive of an extended partition holds one sub-archive per logical
// partition: its size is theirs added up.
#include "engine/api/actblocks_backup.h"
#include "engine/stub1/model/table/extended.h"

uint64_t CExtendedPartition::ArcPredictArchiveSize(uint8_t level, uint8_t type,
                                                   CNewArchive* /*base*/) {
  // An increment of the whole extended partition has no one base archive.
  const uint8_t each = type ? type : uint8_t{PREDICT_FIXED_RATIO};
  uint64_t total = 0;
  for (CPartition* p = GetFirstPartition(); p; p = GetNextPartition(p))
    if (!p->IsFreeSpace()) total += p->ArcPredictArchiveSize(level, each, nullptr);
  return total;
}

uint64_t CExtendedPartition::GetBackupSizeBytes(void* params) {
  const auto* info = static_cast<const _BACKUP_INFO*>(params);
  if (!info || (info->flags & BACKUP_ONE_TO_ONE)) return GetSize() * GetSectorSize();
  uint64_t total = 0;
  for (CPartition* p = GetFirstPartition(); p; p = GetNextPartition(p))
    if (!p->IsFreeSpace()) total += p->GetBackupSizeBytes(params);
  return total;
}
