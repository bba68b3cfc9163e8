// SPDX-License-Identifier: GPL-2.0-or-later
// CExtendedPartition: placing a new logical partition in one of its free
// blocks.
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/table/extended.h"

JRV_STATUS CExtendedPartition::CreatePartition(uint8_t type, uint64_t start, uint64_t size,
                                               CPartition* block, CPartition** out,
                                               const PartitionPlacement& placement) {
  const bool alignEnd = placement.correctEnd, atStart = placement.atBlockStart,
             clearBoot = placement.clearBoot;
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_NO_SUCH_DISK;
  if (!block) block = disk->GetPartByAddress(start);
  if (!block) return JRV_E_BAD_PARTITION_ID;
  tag_Partition t{};
  const JRV_STATUS read = block->GetParams(&t);
  if (read != JRV_OK) return read;
  if (!block->IsFreeSpace() || block->IsError() || block->IsPrimary())
    return JRV_E_BAD_PARTITION_ID;
  const uint8_t plain = GetTypeUnHidden(type);
  if (plain == 0 || plain == 0x05 || plain == 0x0F) return JRV_E_INCOMPATIBLE_DATA;
  if (size == 0) return JRV_E_NO_FREE_SPACE;

  // Position.
  const uint64_t blockStart = block->GetStart();
  const uint64_t blockEnd = block->GetEnd();
  const uint64_t blockSize = block->GetSize();
  bool toEnd = false;
  if (start == 0) {
    if (!atStart) {
      if (size > blockEnd + 1) return JRV_E_NO_FREE_SPACE;
      start = blockEnd - size + 1;
      toEnd = true;
    } else {
      start = blockStart;
    }
  }
  uint64_t end;
  if (start == blockStart && size == blockSize) {
    start = block->CorrectNewStart(start, 0);
    if (start + size - 1 > blockEnd) size = block->CorrectNewEnd(blockEnd, 0) - start + 1;
    end = start + size - 1;
  } else {
    start = block->CorrectNewStart(start, 0);
    end = start + size - 1;
    if (alignEnd) end = block->CorrectNewEnd(end, 0);
    const uint64_t slack = disk->GetCylinderSize() - disk->GetTrackSize();
    if (end > blockEnd && end - blockEnd <= slack) end = blockEnd;
    if (end > blockEnd && toEnd && end - blockEnd <= disk->GetCylinderSize()) {
      start = disk->CorrectLogicalStart(block->GetPrevCylinderEnd(start));
      end = blockEnd;
    }
  }

  // Check.
  const bool fits = start < blockEnd && start >= blockStart && end > blockStart &&
                    end <= blockEnd && end >= start && start < disk->GetSize() &&
                    start >= disk->GetTrackSize();
  if (!fits) return JRV_E_NO_FREE_SPACE;

  tag_Partition entry{};
  entry.type = type;
  entry.flags = 0xE0;
  SetSizes(start, end, &entry);
  CPartition* created = nullptr;
  const JRV_STATUS rc = AddPartition(&entry, &created);
  if (rc != JRV_OK) return rc;
  if (out) *out = created;
  if (created) {
    created->SetType(created->GetCorrectedTypeByType(created->GetType()));
    if (IsWriteEnable() && clearBoot && out) created->ClearBootRecord();
  }
  return JRV_OK;
}
