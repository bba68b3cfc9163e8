// SPDX-License-Identifier: GPL-2.0-or-later
// CPartitionEntryMove: changing where a partition's table entry lies,
// without touching the file system inside it.
//
// The callers keep the file system inside its entry at every moment: an
// entry grows before its file system grows and shrinks after its file
// system shrank. These functions only fit the request into the room the
// disk gives (never over the next partition, the extended partition's end
// or the disk's last usable sector; the partition-table library's planner
// works the extent out) and carry it to the model and, through the disk's
// commit, to the table.
#include "engine/stub1/move/partitionentrymove.h"

#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/model/part/partlog.h"
#include "engine/stub1/model/table/entryplan.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/move/ldmvolumechange.h"

namespace {

// Rebuilds the free blocks around a primary partition, or around a logical
// one inside its extended partition.
JRV_STATUS RebuildFreeBlocksAround(CPartition* part, CDisk* disk) {
  if (part->IsPrimary()) return disk->CorrectPartitionsList();
  if (CExtendedPartition* ext = disk->GetExtended()) return ext->CorrectPartitionsList();
  return JRV_OK;
}

}  // namespace

JRV_STATUS CPartitionEntryMove::PrepareResize(uint64_t& size, EntryEnd end) {
  // Of the dynamic volumes only a simple LDM volume lies in one extent that
  // a table change can follow; the others are laid out by their group's
  // metadata.
  auto* dynamic = dynamic_cast<CDynamicVolume*>(&m_part);
  if (dynamic && (dynamic->IsLvm() || dynamic->GetDynType() != 1)) return JRV_E_NOT_SUPPORTED;
  CDisk* disk = m_part.GetDisk();
  if (!CDisk::Valid(disk) || size == 0) return JRV_E_INCOMPATIBLE_DATA;
  FDISK::EntryResizeOptions options;
  options.alignEnd = end == EntryEnd::OnGrid;
  const FDISK::EntryResize plan = FDISK::PlanEntryResize(
      entryplan::GridOf(&m_part, disk), entryplan::SurroundingsOf(&m_part, disk),
      entryplan::ExtentOf(m_part.GetStart(), m_part.GetStart() + m_part.GetSize() - 1), size,
      options);
  if (plan.changes) {
    tag_Partition params;
    m_part.GetParams(&params);
    disk->SetEndParams(plan.extent.last, &params);
    size = plan.given;
    m_part.SetParams(&params);
  }
  const JRV_STATUS rc = RebuildFreeBlocksAround(&m_part, disk);
  if (rc == JRV_OK && dynamic) dynamic->FollowEntryResize();
  return rc;
}

JRV_STATUS CPartitionEntryMove::Resize(uint64_t size, EntryEnd end) {
  CDisk* disk = m_part.GetDisk();
  if (!CDisk::Valid(disk)) return JRV_E_DISK_NOT_VALID;
  uint64_t given = size;
  JRV_STATUS rc = PrepareResize(given, end);
  if (rc == JRV_OK) rc = FollowVolume(0);
  if (rc == JRV_OK) rc = CTableCommit(*disk).Commit();
  PartLog("\n%sCPartition::ResizeFDisk: resize partition (%u, 0x%llx) to 0x%llx.\n",
          CBaseObj::IsWriteEnable() ? "" : ">>", m_part.GetDiskNumber(),
          static_cast<unsigned long long>(m_part.GetStart()),
          static_cast<unsigned long long>(size));
  return rc;
}

JRV_STATUS CPartitionEntryMove::Move(uint64_t& start) {
  CDisk* disk = m_part.GetDisk();
  if (!disk) return JRV_E_NO_SUCH_DISK;
  const uint64_t oldStart = m_part.GetStart();
  const FDISK::EntryMove plan = FDISK::PlanEntryMove(
      entryplan::GridOf(&m_part, disk), entryplan::SurroundingsOf(&m_part, disk),
      entryplan::ExtentOf(oldStart, oldStart + m_part.GetSize() - 1), start);
  if (!plan.moves) return JRV_OK;
  const uint64_t newStart = plan.extent.first;
  start = newStart;
  tag_Partition params;
  m_part.GetParams(&params);
  disk->SetSizes(newStart, plan.extent.last, &params);
  m_part.SetParams(&params);
  if (JRV_STATUS rc = RebuildFreeBlocksAround(&m_part, disk)) return rc;
  return FollowVolume(static_cast<int64_t>(newStart - oldStart));
}

JRV_STATUS CPartitionEntryMove::MoveResize(uint64_t& start, const uint64_t* size) {
  const uint64_t oldStart = m_part.GetStart();
  const bool moves = start != oldStart;
  const bool resizes = size && *size != m_part.GetSize();
  if (moves && !resizes) return Move(start);
  if (resizes && !moves) return Resize(*size);
  if (!moves) return JRV_OK;
  // Moving down over its own old start the partition moves first, so that
  // it never reaches over what follows; in every other case it is resized
  // first.
  if (start < oldStart && oldStart < start + *size) {
    JRV_STATUS rc = Move(start);
    return rc == JRV_OK ? Resize(*size) : rc;
  }
  JRV_STATUS rc = Resize(*size);
  return rc == JRV_OK ? Move(start) : rc;
}

JRV_STATUS CPartitionEntryMove::Place(uint64_t start, uint64_t size) {
  CDisk* disk = m_part.GetDisk();
  if (!disk) return JRV_E_NO_SUCH_DISK;
  if (size == 0 || start + size - 1 < start) return JRV_E_BAD_PARAMETER;
  const uint64_t end = start + size - 1;
  if (start < disk->GetFirstUsableSector() || end > disk->GetLastUsableSector())
    return JRV_E_NO_FREE_SPACE;
  if (!m_part.IsPrimary())
    if (CExtendedPartition* ext = disk->GetExtended())
      if (start <= ext->GetStart() || end > ext->GetEnd()) return JRV_E_NO_FREE_SPACE;
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
       p = disk->GetNextNotFreePartitionEx(p)) {
    if (p == &m_part || p->GetObjType() == OBJ_TYPE_EXTENDED_PARTITION) continue;
    if (p->GetStart() <= end && start <= p->GetEnd()) return JRV_E_NO_FREE_SPACE;
  }
  const uint64_t oldStart = m_part.GetStart();
  if (start == oldStart && size == m_part.GetSize()) return JRV_OK;
  tag_Partition params;
  m_part.GetParams(&params);
  disk->SetSizes(start, end, &params);
  m_part.SetParams(&params);
  if (JRV_STATUS rc = RebuildFreeBlocksAround(&m_part, disk)) return rc;
  return FollowVolume(static_cast<int64_t>(start - oldStart));
}

JRV_STATUS CPartitionEntryMove::FollowVolume(int64_t shift) {
  return CLdmVolumeChange(m_part).MoveResizeVolumeFDisk(shift);
}
