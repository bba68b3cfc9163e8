// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: changing where a partition's table entry lies, without
// touching the file system inside it.
//
// The callers keep the file system inside its entry at every moment: an
// entry grows before its file system grows and shrinks after its file
// system shrank. These functions only fit the request into the room the
// disk gives (never over the next partition, the extended partition's end
// or the disk's last usable sector; the partition-table library's planner
// works the extent out) and carry it to the model and, through the disk's
// commit, to the table.
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partlog.h"
#include "engine/stub1/model/table/entryplan.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/table/tablecommit.h"

namespace {

// Rebuilds the free blocks around a primary partition, or around a logical
// one inside its extended partition.
JRV_STATUS RebuildFreeBlocks(CPartition* part, CDisk* disk) {
  if (part->IsPrimary()) return disk->CorrectPartitionsList();
  if (CExtendedPartition* ext = disk->GetExtended()) return ext->CorrectPartitionsList();
  return JRV_OK;
}

}  // namespace

JRV_STATUS CPartition::PrepareResizeFDisk(uint64_t& size, int alignEnd) {
  CDisk* disk = GetDisk();
  if (!CDisk::Valid(disk) || size == 0) return JRV_E_INCOMPATIBLE_DATA;
  FDISK::EntryResizeOptions options;
  options.alignEnd = alignEnd != 0;
  const FDISK::EntryResize plan = FDISK::PlanEntryResize(
      entryplan::GridOf(this, disk), entryplan::SurroundingsOf(this, disk),
      entryplan::ExtentOf(GetStart(), GetStart() + GetSize() - 1), size, options);
  if (plan.changes) {
    tag_Partition params;
    GetParams(&params);
    disk->SetEndParams(plan.extent.last, &params);
    size = plan.given;
    SetParams(&params);
  }
  return RebuildFreeBlocks(this, disk);
}

JRV_STATUS CPartition::ResizeFDisk(uint64_t size, int alignEnd) {
  CDisk* disk = GetDisk();
  if (!CDisk::Valid(disk)) return JRV_E_DISK_NOT_VALID;
  uint64_t given = size;
  JRV_STATUS rc = PrepareResizeFDisk(given, alignEnd);
  if (rc == JRV_OK) rc = MoveResizeVolumeFDisk(0);
  if (rc == JRV_OK) rc = CTableCommit(*disk).Commit();
  PartLog("\n%sCPartition::ResizeFDisk: resize partition (%u, 0x%llx) to 0x%llx.\n",
          IsWriteEnable() ? "" : ">>", GetDiskNumber(), static_cast<unsigned long long>(GetStart()),
          static_cast<unsigned long long>(size));
  return rc;
}

JRV_STATUS CPartition::MoveFDisk(uint64_t& start) {
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_NO_SUCH_DISK;
  const uint64_t oldStart = GetStart();
  const FDISK::EntryMove plan =
      FDISK::PlanEntryMove(entryplan::GridOf(this, disk), entryplan::SurroundingsOf(this, disk),
                           entryplan::ExtentOf(oldStart, oldStart + GetSize() - 1), start);
  if (!plan.moves) return JRV_OK;
  const uint64_t newStart = plan.extent.first;
  start = newStart;
  tag_Partition params;
  GetParams(&params);
  disk->SetSizes(newStart, plan.extent.last, &params);
  SetParams(&params);
  if (JRV_STATUS rc = RebuildFreeBlocks(this, disk)) return rc;
  return MoveResizeVolumeFDisk(static_cast<int64_t>(newStart - oldStart));
}

JRV_STATUS CPartition::MoveResizeFDisk(uint64_t& start, const uint64_t* size) {
  const uint64_t oldStart = GetStart();
  const bool moves = start != oldStart;
  const bool resizes = size && *size != GetSize();
  if (moves && !resizes) return MoveFDisk(start);
  if (resizes && !moves) return ResizeFDisk(*size, 0);
  if (!moves) return JRV_OK;
  // Moving down over its own old start the partition moves first, so that
  // it never reaches over what follows; in every other case it is resized
  // first.
  if (start < oldStart && oldStart < start + *size) {
    JRV_STATUS rc = MoveFDisk(start);
    return rc == JRV_OK ? ResizeFDisk(*size, 0) : rc;
  }
  JRV_STATUS rc = ResizeFDisk(*size, 0);
  return rc == JRV_OK ? MoveFDisk(start) : rc;
}

JRV_STATUS CPartition::PlaceFDisk(uint64_t start, uint64_t size) {
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_NO_SUCH_DISK;
  if (size == 0 || start + size - 1 < start) return JRV_E_BAD_PARAMETER;
  const uint64_t end = start + size - 1;
  if (start < disk->GetFirstUsableSector() || end > disk->GetLastUsableSector())
    return JRV_E_NO_FREE_SPACE;
  if (!IsPrimary())
    if (CExtendedPartition* ext = disk->GetExtended())
      if (start <= ext->GetStart() || end > ext->GetEnd()) return JRV_E_NO_FREE_SPACE;
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
       p = disk->GetNextNotFreePartitionEx(p)) {
    if (p == this || p->GetObjType() == OBJ_TYPE_EXTENDED_PARTITION) continue;
    if (p->GetStart() <= end && start <= p->GetEnd()) return JRV_E_NO_FREE_SPACE;
  }
  const uint64_t oldStart = GetStart();
  if (start == oldStart && size == GetSize()) return JRV_OK;
  tag_Partition params;
  GetParams(&params);
  disk->SetSizes(start, end, &params);
  SetParams(&params);
  if (JRV_STATUS rc = RebuildFreeBlocks(this, disk)) return rc;
  return MoveResizeVolumeFDisk(static_cast<int64_t>(start - oldStart));
}

JRV_STATUS CPartition::MoveResizeVolumeFDisk(int64_t) {
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_INTERNAL;
  // Only volumes of a dynamic disk group carry their extent in the
  // library's volume items; every other entry is the model's own.
  if (!disk->IsDynamic() || disk->IsLvm() || !IsWriteEnable()) return JRV_OK;
  // The volume items of a disk group are re-bound with the dynamic-disk
  // road; until then such a change is refused rather than half made.
  return JRV_E_NOT_SUPPORTED;
}
