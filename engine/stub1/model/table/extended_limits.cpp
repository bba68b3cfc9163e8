// SPDX-License-Identifier: GPL-2.0-or-later
// CExtendedPartition: the bounds of the extended partition, the limits it
// reports in its information record and the changes of its bounds.
#include "engine/base/handles.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/table/tablecommit.h"

namespace {

uint64_t RoundUp(uint64_t value, uint64_t unit) {
  return unit ? (value + unit - 1) / unit * unit : value;
}

}  // namespace

uint64_t CExtendedPartition::CorrectLogicalStart(uint64_t start) {
  CDisk* disk = m_disk && CDisk::Valid(m_disk) ? m_disk : nullptr;
  if (!disk) {
    m_lastError = JRV_E_DISK_NOT_FOUND;
    return 0;
  }
  return disk->CorrectLogicalStart(start);
}

uint64_t CExtendedPartition::CorrectPartitionEnd(uint64_t end) {
  CDisk* disk = m_disk && CDisk::Valid(m_disk) ? m_disk : nullptr;
  uint64_t e = disk ? disk->CorrectPartitionEnd(end) : GetCylinderEnd(end);
  if (e > GetEnd()) e = GetEnd();
  return e;
}

// The planner keeps the logicals inside (entryplan.cpp tells it where
// they lie); without a disk there are no bounds but the logicals'.
uint64_t CExtendedPartition::CorrectNewStart(uint64_t start, uint64_t low) {
  return CPartition::CorrectNewStart(start, low);
}

uint64_t CExtendedPartition::CorrectNewEnd(uint64_t end, uint64_t low) {
  uint64_t v = CPartition::CorrectNewEnd(end, low);
  if (GetDisk()) return v;
  if (CPartition* last = GetLastNotFreePartition())
    if (last->GetEnd() >= v) v = last->GetEnd();
  return v;
}

uint64_t CExtendedPartition::SetEPRPosition(uint64_t from, uint64_t start, uint32_t mode) {
  CDisk* disk = m_disk && CDisk::Valid(m_disk) ? m_disk : nullptr;
  return disk ? disk->SetEPRPosition(from, start, mode) : 0;
}

uint64_t CExtendedPartition::GetMinSize(CDisk* disk, int align) {
  CDisk* d = CDisk::Valid(disk) ? disk : GetDisk();
  if (!d) return GetSize();
  const uint64_t cylinder = d->GetCylinderSize();
  const uint64_t track = d->GetTrackSize();
  if (cylinder == 0) return GetSize();
  // Every logical keeps a track for its boot record and starts a cylinder
  // of its own.
  uint64_t sum = 0;
  for (CPartition* p = GetFirstPartition(); p; p = GetNextPartition(p))
    sum += RoundUp(p->GetMinSize(disk, align) + track, cylinder);
  return sum;
}

JRV_STATUS CExtendedPartition::GetInfo(_PARTITION_INFO* info, const InfoOptions& options) {
  JRV_STATUS rc = CPartition::GetInfo(info, options);
  if (rc != JRV_OK) return rc;
  _PARTITION_INFO* rec = info ? info : &m_info;

  CDisk* disk = GetDisk();
  if (static_cast<uint64_t>(rec->targetHandle) != 0) {
    CBaseObj* obj = ObjectFromHandle(rec->targetHandle);
    auto* target = obj && obj->IsPartObj() ? static_cast<CPartition*>(obj) : nullptr;
    if (!CPartition::Valid(target) || !target->IsFreeSpace()) return JRV_E_INCOMPATIBLE_DATA;
    disk = target->GetDisk();
  }
  if (!disk) return JRV_E_NO_SUCH_DISK;
  const uint64_t cylinder = disk->GetCylinderSize();

  CPartition* first = GetFirstPartition();
  if (first && first->IsFreeSpace()) first = GetNextPartition(first);
  CPartition* last = GetLastPartition();
  if (last && last->IsFreeSpace()) last = GetPrevPartition(last);
  uint64_t minimal = 0;
  if (first && last && last->GetEnd() >= first->GetStart())
    minimal = RoundUp(last->GetEnd() - first->GetStart() + 1, cylinder);

  uint64_t highestStart = rec->highestEnd;
  uint64_t lowestEnd = rec->lowestStart;
  if (first) highestStart = disk->CorrectExtendedStart(first->GetStart());
  if (highestStart < GetStart()) highestStart = GetStart();
  if (last) lowestEnd = last->GetEnd();

  const uint32_t request = rec->requestFlags;
  if (request & PREQ_EXT_MIN_BY_MEMBERS) {
    minimal = 0;
    for (CPartition* p = GetFirstPartition(); p; p = GetNextPartition(p))
      if (!p->IsFreeSpace()) minimal += RoundUp(p->GetSize(), cylinder);
  }
  if (request & PREQ_EXT_MIN_BY_MINSIZE) minimal = GetMinSize(nullptr, 1);
  if (minimal < cylinder) minimal = cylinder;
  if (request & (PREQ_EXT_MIN_BY_MEMBERS | PREQ_EXT_MIN_BY_MINSIZE)) {
    const uint64_t highestEnd = rec->highestEnd;
    highestStart = highestEnd + 1 >= minimal ? disk->CorrectExtendedStart(highestEnd + 1 - minimal)
                                             : GetStart();
    lowestEnd = CorrectPartitionEnd(rec->lowestStart + minimal - 1);
  }

  uint32_t w0 = rec->actFlags[0];
  uint32_t w1 = rec->actFlags[1];
  if (GetSize() > GetMinSize(nullptr, 1)) w1 |= 0x10000u;
  if (disk->GetPrimaryNumber() > 3) w1 &= ~0x10000u;
  if (!GetFirstNotFreePartition()) w0 &= ~0x100u;
  if (highestStart <= rec->lowestStart && rec->highestEnd <= lowestEnd) w0 &= ~(0x200u | 0x10000u);

  for (_PARTITION_INFO* r : {rec, &m_info}) {
    r->minSize = minimal;
    r->highestStart = highestStart;
    r->lowestEnd = lowestEnd;
    r->actFlags[0] = w0;
    r->actFlags[1] = w1;
  }
  return JRV_OK;
}

JRV_STATUS CExtendedPartition::SetStartEnd(uint64_t start, uint64_t end, int commit) {
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_NO_SUCH_DISK;
  if (start == GetStart() && end == GetEnd()) return JRV_OK;
  tag_Partition t{};
  GetParams(&t);
  SetSizes(start, end, &t);
  SetParams(&t);
  JRV_STATUS rc = CorrectPartitionsList();
  if (rc == JRV_OK) rc = disk->CorrectPartitionsList();
  if (rc == JRV_OK && commit) rc = CTableCommit(*disk).Commit();
  return rc;
}

JRV_STATUS CExtendedPartition::SetStart(uint64_t start, int commit) {
  return SetStartEnd(start, GetEnd(), commit);
}

JRV_STATUS CExtendedPartition::SetEnd(uint64_t end, int commit) {
  return SetStartEnd(GetStart(), end, commit);
}

JRV_STATUS CExtendedPartition::ResizeExtended(uint64_t size, uint64_t start, uint32_t how) {
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_NO_SUCH_DISK;
  uint64_t newStart;
  if (how & 0x1) {
    CPartition* prev = disk->GetPrevNotFreePartition(this);
    newStart = prev ? prev->GetEnd() + 1 : 0;
  } else if (how & 0x2) {
    CPartition* first = GetFirstNotFreePartition();
    newStart = first ? first->GetStart() - 1 : GetEnd() - 1;
  } else {
    newStart = start ? start : GetStart();
  }
  uint64_t newEnd;
  if (how & 0x8) {
    CPartition* next = disk->GetNextNotFreePartition(this);
    newEnd = next ? next->GetStart() - 1 : disk->GetEnd();
  } else if (how & 0x4) {
    CPartition* last = GetLastNotFreePartition();
    newEnd = last ? last->GetEnd() : GetStart() + 1;
  } else {
    newEnd = size ? newStart + size - 1 : GetEnd();
  }
  if (newStart != GetStart()) newStart = CorrectNewStart(newStart, 0);
  if (newEnd != GetEnd()) newEnd = CorrectNewEnd(newEnd, 0);
  return SetStartEnd(newStart, newEnd, 1);
}
