// SPDX-License-Identifier: GPL-2.0-or-later
// Changes of GPT table entries through the tree: resize and move, grow,
// create and delete. Only entries change; the data is the callers'.
#include <cstring>

#include "compat/omvl/omvl_errors.h"
#include "engine/fdisk/src/dltrace.h"
#include "engine/fdisk/src/drivelayout.h"
#include "engine/fdisk/src/gptdisk.h"
#include "engine/fdisk/src/gptitem.h"
#include "engine/fdisk/src/gpttypes.h"
#include "engine/fdisk/src/layoututils.h"

namespace FDISK {

namespace {

unsigned long long Sectors(uint64_t bytes, uint8_t shift) { return bytes >> shift; }

// start + offset, held at 0 below the disk start.
uint64_t MovedStart(uint64_t start, int64_t offset) {
  if (offset >= 0) return start + static_cast<uint64_t>(offset);
  const uint64_t back = static_cast<uint64_t>(-(offset + 1)) + 1;
  return back > start ? 0 : start - back;
}

uint64_t SaturatingEnd(uint64_t start, uint64_t size) {
  return size > UINT64_MAX - start ? UINT64_MAX : start + size;
}

}  // namespace

uint32_t CGptDiskItem::RefuseFaulty(const CGptPartItem* item, const char* what) const {
  if (!item->IsError()) return FDISK_OK;
  _FDiskTrace("Partition %u overlaps another or leaves the usable area: it is not %s\n",
              static_cast<uint32_t>(item->Record().PartitionNumber), what);
  FDISK_UNIT_ERROR(kGptItemUnit, 1);
  return FDISK_E_INVALID_PARAMETER;
}

uint32_t CGptDiskItem::ResizeAndMovePartition(CGptPartItem* item, const FDISK_RESIZE_MOVE* request,
                                              bool checking, FDISK_RESIZE_MOVE* answer) {
  if (!item) {
    FDISK_UNIT_ERROR(kGptItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (item->IsFree()) {
    _FDiskTrace("Impossible to resize free block\n");
    FDISK_UNIT_ERROR(kGptItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (const uint32_t status = RefuseFaulty(item, "resized or moved")) return status;
  CGptPartItem* prev = item->PrevSibling();
  CGptPartItem* next = item->NextSibling();
  const uint64_t start = item->Start();
  const uint64_t length = item->Length();
  const uint64_t end = item->End();
  // However the neighbours lie, the partition never reaches another one.
  const uint64_t floor = EndOfPartitionsBefore(item);
  const uint64_t ceiling = StartOfPartitionsAfter(item);

  int64_t offset = 0;
  uint64_t size = length;
  if (request) {
    offset = request->Offset;
    size = request->Size;
  } else {
    uint64_t farEnd = !next ? UsableEnd() : next->IsFree() ? next->End() : end;
    if (farEnd > ceiling) farEnd = ceiling;
    size = farEnd > start ? farEnd - start : length;
    if (size < length) size = length;
  }
  if (offset == 0 && size == length) {
    if (answer) {
      answer->Offset = 0;
      answer->Size = length;
    }
    return FDISK_OK;
  }

  uint64_t newStart = MovedStart(start, offset);
  if (!checking)
    _FDiskTrace("ResizeAndMove gpt partition: 0x%llx 0x%llx => 0x%llx 0x%llx\n",
                Sectors(start, m_sectorShift), Sectors(length, m_sectorShift),
                Sectors(newStart, m_sectorShift), Sectors(size, m_sectorShift));

  const bool startMoves = offset != 0;
  uint64_t lower = 0;
  if (startMoves) {
    newStart = AlignTowardsDiskEnd(newStart);
    lower = !prev ? UsableStart() : prev->IsFree() ? prev->Start() : prev->End();
    if (lower < floor) lower = floor;
    if (newStart < lower) newStart = lower;
  }
  uint64_t newEnd = SaturatingEnd(newStart, size);
  const bool endMoves = newEnd != end;
  uint64_t upper = 0;
  if (endMoves) {
    newEnd = AlignTowardsDiskEnd(newEnd);
    upper = !next ? UsableEnd() : next->IsFree() ? next->End() : next->Start();
    if (upper > ceiling) upper = ceiling;
    if (newEnd > upper) newEnd = upper;
    if (newEnd > UsableEnd()) newEnd = UsableEnd();
  }
  // A start moved at or past the far bound leaves no partition at all.
  if (newEnd <= newStart) {
    _FDiskTrace("Impossible to place partition at 0x%llx\n", Sectors(newStart, m_sectorShift));
    FDISK_UNIT_ERROR(kGptItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  // A bound that cuts a growing request back may leave it longer than it
  // was, never shorter.
  if (request && static_cast<uint64_t>(request->Size) > length && newEnd - newStart < length) {
    _FDiskTrace("No room to grow partition %u\n",
                static_cast<uint32_t>(item->Record().PartitionNumber));
    FDISK_UNIT_ERROR(kGptItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  const uint64_t gapFront = startMoves ? newStart - lower : 0;
  const uint64_t gapBehind = endMoves && upper > newEnd ? upper - newEnd : 0;
  offset = static_cast<int64_t>(newStart - start);
  size = newEnd - newStart;
  if (answer) {
    answer->Offset = offset;
    answer->Size = size;
  }
  if (checking) return FDISK_OK;

  if (const uint32_t status = ReadLayout()) return status;
  _FDiskTrace("\nOriginal drivelayout...\n");
  TraceLayoutEx(m_layout, m_diskIndex, m_sectorShift);
  PARTITION_INFORMATION_EX* entry = GetPartitionEx(m_layout, start, length, m_mm);
  if (!entry) {
    FDISK_UNIT_ERROR(kGptItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  // The table read now must still hold nothing the new extent would reach.
  for (uint32_t i = 0; i < m_layout->PartitionCount; ++i) {
    const PARTITION_INFORMATION_EX& other = m_layout->Entry(i);
    if (&other == entry || IsGuidZero(other.Gpt.PartitionType) || other.PartitionLength == 0)
      continue;
    const uint64_t otherStart = other.StartingOffset;
    const uint64_t otherEnd = otherStart + static_cast<uint64_t>(other.PartitionLength);
    if (newStart < otherEnd && otherStart < newStart + size) {
      _FDiskTrace("ResizeAndMove gpt partition: the new extent reaches partition %u\n",
                  static_cast<uint32_t>(other.PartitionNumber));
      FDISK_UNIT_ERROR(kGptItemUnit, 1);
      return FDISK_E_INVALID_PARAMETER;
    }
  }
  if (m_retained) {
    if (const uint32_t status = UpdateRetainedMirror(start, length, newStart, size)) return status;
  }
  entry->StartingOffset = newStart;
  entry->PartitionLength = size;
  entry->RewritePartition = 1;
  _FDiskTrace("\nSet new drivelayout...\n");
  TraceLayoutEx(m_layout, m_diskIndex, m_sectorShift);
  if (const uint32_t status = SetDriveLayoutExInt(m_disk, m_mm, &m_info, m_layout)) {
    FDISK_UNIT_ERROR(kGptItemUnit, status);
    return status;
  }
  item->Record().StartingOffset = newStart;
  item->Record().PartitionLength = size;
  item->NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);

  uint32_t result = FDISK_OK;
  if (startMoves) {
    if (prev && prev->IsFree()) {
      if (gapFront >= m_cylinderBytes && gapFront) {
        prev->Record().PartitionLength = gapFront;
        prev->NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
      } else {
        prev->ReleaseAll(true, false);
      }
    } else if (gapFront) {
      CGptPartItem* gap = NewFreeItem(lower, gapFront);
      if (gap) {
        gap->LinkInto(this, item);
      } else {
        FDISK_UNIT_ERROR(kGptItemUnit, 2);
        result = FDISK_E_NO_MEMORY;
      }
    }
  }
  if (endMoves) {
    if (next && next->IsFree()) {
      if (gapBehind >= m_cylinderBytes && gapBehind) {
        next->Record().StartingOffset = newEnd;
        next->Record().PartitionLength = gapBehind;
        next->NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
      } else {
        next->ReleaseAll(true, false);
      }
    } else if (gapBehind) {
      CGptPartItem* gap = NewFreeItem(newEnd, gapBehind);
      if (gap) {
        gap->LinkInto(this, item->GetNext());
      } else {
        FDISK_UNIT_ERROR(kGptItemUnit, 2);
        result = FDISK_E_NO_MEMORY;
      }
    }
  }
  return result;
}

uint32_t CGptDiskItem::GrowPartition(CGptPartItem* item, uint64_t length) {
  if (!item) {
    FDISK_UNIT_ERROR(kGptItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (const uint32_t status = RefuseFaulty(item, "grown")) return status;
  const uint32_t number = item->Record().PartitionNumber;
  _FDiskTrace("Try to grow partition %u to %llu bytes\n", number,
              static_cast<unsigned long long>(length));
  const uint64_t current = item->Length();
  const uint64_t rounded = AlignTowardsDiskStart(length);
  if (length < current || rounded < current) {
    FDISK_UNIT_ERROR(kGptItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  uint8_t in[12];
  le::put<uint32_t>(in, number);
  le::put<uint64_t>(in + 4, rounded - current);
  uint8_t out[4] = {0, 0, 0, 0};
  uint32_t returned = 0;
  const uint32_t status =
      m_disk->IoCtl(DISKRW_IOCTL_GROW_PARTITION, in, sizeof in, out, sizeof out, &returned);
  if (status) {
    if (le::u32(out) != 0) return WriteDriveLayout();
    FDISK_UNIT_ERROR(kGptItemUnit, status);
    return status;
  }
  if (const uint32_t read = ReadLayout()) return read;
  const PARTITION_INFORMATION_EX* found = nullptr;
  for (uint32_t i = 0; i < m_layout->PartitionCount && !found; ++i) {
    const PARTITION_INFORMATION_EX& e = m_layout->Entry(i);
    if (!IsGuidZero(e.Gpt.PartitionType) && e.StartingOffset == item->Start() &&
        e.PartitionNumber == number)
      found = &e;
  }
  if (!found) return FDISK_OK;
  const uint64_t grown = found->PartitionLength;
  item->Record().PartitionLength = grown;
  NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
  CGptPartItem* next = item->NextSibling();
  if (!next || grown <= current) return FDISK_OK;
  if (!next->IsFree()) {
    FDISK_UNIT_ERROR(kGptItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  const uint64_t growth = grown - current;
  if (growth < next->Length()) {
    next->Record().StartingOffset = next->Start() + growth;
    next->Record().PartitionLength = next->Length() - growth;
    next->NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
  } else {
    next->ReleaseAll(true, false);
  }
  return FDISK_OK;
}

uint32_t CGptDiskItem::CreatePartition(CGptPartItem* freeItem,
                                       const FDISK_CREATE_VOLUME_BASIC* request,
                                       PARTITION_INFORMATION_EX* created) {
  if (!freeItem || !request || !created) {
    FDISK_UNIT_ERROR(kGptItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (const uint32_t status = CheckDriveLayout()) return status;
  const uint32_t n = PartitionChildren();
  if (n >= kGptEntries) {
    FDISK_UNIT_ERROR(kGptItemUnit, 40);
    return FDISK_E_TOO_MANY_PARTITIONS;
  }
  if (m_retained && n > 3) {
    FDISK_UNIT_ERROR(kGptItemUnit, 31);
    return FDISK_E_TOO_MANY_RETAINED;
  }
  PARTITION_INFORMATION_EX record;
  std::memcpy(&record, &freeItem->Record(), sizeof record);
  const uint64_t freeStart = freeItem->Start();
  const uint64_t freeLength = freeItem->Length();

  uint64_t leading = 0;
  const uint64_t requested = request->Offset;
  if (requested) {
    const uint64_t at = AlignTowardsDiskStart(SaturatingEnd(freeStart, requested));
    const uint64_t shift = at - freeStart;
    if (shift > freeLength) {
      FDISK_UNIT_ERROR(kGptItemUnit, 1);
      return FDISK_E_INVALID_PARAMETER;
    }
    if (shift > m_cylinderBytes) leading = shift;
    record.StartingOffset = at;
    record.PartitionLength = freeLength - shift;
  }
  if (record.StartingOffset < m_trackBytes) {
    const uint64_t raise = m_trackBytes - record.StartingOffset;
    if (raise >= record.PartitionLength) {
      FDISK_UNIT_ERROR(kGptItemUnit, 1);
      return FDISK_E_INVALID_PARAMETER;
    }
    record.StartingOffset = m_trackBytes;
    record.PartitionLength = record.PartitionLength - raise;
  }
  std::memcpy(&record.Gpt.PartitionType, &EfiPartTypeBasicDataGuid, sizeof(GUID));
  std::memset(record.Gpt.Name, 0, sizeof record.Gpt.Name);
  for (uint32_t i = 0; i < 20 && EfiBasicDataName[i]; ++i) record.Gpt.Name[i] = EfiBasicDataName[i];
  // Every partition needs an identity of its own: the hybrid MBR and the
  // systems that mount it tell partitions apart by it.
  uint8_t id[16] = {};
  uint32_t returned = 0;
  if (m_disk->IoCtl(DISKRW_IOCTL_NEW_DISK_ID, nullptr, 0, id, sizeof id, &returned) == 0 &&
      returned >= sizeof id)
    std::memcpy(&record.Gpt.PartitionId, id, sizeof id);
  record.PartitionNumber = GetFreePartitionNumber();

  const uint64_t size =
      request->Size ? static_cast<uint64_t>(request->Size) : static_cast<uint64_t>(request->SizeMb) << 20;
  const uint64_t start = record.StartingOffset;
  uint64_t newLength = AlignTowardsDiskStart(SaturatingEnd(start, size)) - start;
  if (newLength > record.PartitionLength) newLength = record.PartitionLength;
  if (newLength == 0) {
    FDISK_UNIT_ERROR(kGptItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  record.PartitionLength = newLength;
  record.RewritePartition = 1;
  const uint64_t end = start + newLength;
  CGptPartItem* after = freeItem->NextSibling();
  const uint64_t limit = after ? after->Start() : UsableEnd();
  const uint64_t trailing = limit > end && limit - end >= m_cylinderBytes ? limit - end : 0;

  PARTITION_INFORMATION_EX saved;
  std::memcpy(&saved, &freeItem->Record(), sizeof saved);
  CGptPartItem* lead = leading ? NewFreeItem(freeStart, leading) : nullptr;
  CGptPartItem* trail = trailing ? NewFreeItem(end, trailing) : nullptr;
  if ((leading && !lead) || (trailing && !trail)) {
    if (lead) lead->Release();
    if (trail) trail->Release();
    FDISK_UNIT_ERROR(kGptItemUnit, OMVL::OMVL_E_NO_MEMORY);
    return OMVL::OMVL_E_NO_MEMORY;
  }
  freeItem->Init(&record);
  if (lead) lead->LinkInto(this, freeItem);
  if (trail) trail->LinkInto(this, freeItem->GetNext());

  const uint32_t status = WriteDriveLayout();
  if (status) {
    if (lead) lead->ReleaseAll(false, false);
    if (trail) trail->ReleaseAll(false, false);
    freeItem->Init(&saved);
    return status;
  }
  std::memcpy(created, &record, sizeof record);
  freeItem->ReleaseAll(true, false);
  SetChanged(true);
  return FDISK_OK;
}

uint32_t CGptDiskItem::DeletePartition(CGptPartItem* item) {
  if (!item || item->IsFree()) {
    FDISK_UNIT_ERROR(kGptItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (const uint32_t status = RefuseFaulty(item, "deleted")) return status;
  if (const uint32_t status = CheckDriveLayout()) return status;
  CGptPartItem* prev = item->PrevSibling();
  CGptPartItem* next = item->NextSibling();
  const bool prevFree = prev && prev->IsFree();
  const bool nextFree = next && next->IsFree();
  PARTITION_INFORMATION_EX savedItem, savedPrev, savedNext;
  std::memcpy(&savedItem, &item->Record(), sizeof savedItem);
  if (prev) std::memcpy(&savedPrev, &prev->Record(), sizeof savedPrev);
  if (next) std::memcpy(&savedNext, &next->Record(), sizeof savedNext);
  CItem* afterNext = next ? next->GetNext() : nullptr;

  bool inPlace = false;
  bool nextAbsorbed = false;
  if (prevFree && nextFree) {
    prev->Record().PartitionLength = next->End() - prev->Start();
    item->Unlink();
    next->Unlink();
    nextAbsorbed = true;
  } else if (nextFree) {
    next->Record().PartitionLength = next->End() - item->Start();
    next->Record().StartingOffset = item->Start();
    item->Unlink();
  } else if (prevFree) {
    prev->Record().PartitionLength = item->End() - prev->Start();
    item->Unlink();
  } else {
    PARTITION_INFORMATION_EX& r = item->Record();
    std::memset(&r.Gpt, 0, sizeof r.Gpt);
    r.PartitionNumber = 0;
    inPlace = true;
  }

  const uint32_t status = WriteDriveLayout();
  if (status) {
    item->Init(&savedItem);
    if (prev) prev->Init(&savedPrev);
    if (next) next->Init(&savedNext);
    if (nextAbsorbed) next->LinkInto(this, afterNext);
    if (!inPlace) item->LinkInto(this, next ? static_cast<CItem*>(next) : afterNext);
    return status;
  }
  if (inPlace) SetChanged(true);
  item->ReleaseAll(true, false);
  if (prevFree) prev->NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
  if (nextFree && !nextAbsorbed) next->NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
  if (nextAbsorbed) next->ReleaseAll(true, false);
  return FDISK_OK;
}

}  // namespace FDISK
