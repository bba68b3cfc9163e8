// SPDX-License-Identifier: GPL-2.0-or-later
// CExtendedPartition: loading, copying and editing the member list, and
// the rebuild of its free blocks.
//
// Invariant after every rebuild: members sorted by start, free blocks only
// in gaps that can hold a logical partition with its boot record, and
// every logical that is empty, overlaps its predecessor or passes the
// extended partition's end marked as an error, which keeps the disk from
// committing.
#include <cstring>
#include <new>

#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/fdisk/items.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/partbas.h"
#include "engine/stub1/model/table/extended.h"

JRV_STATUS CExtendedPartition::Create(CDisk* disk, tag_Partition* params) {
  const JRV_STATUS rc = CPartition::Create(disk, params);
  if (rc != JRV_OK) return rc;
  DeleteAllEntries();
  return CorrectPartitionsList();
}

JRV_STATUS CExtendedPartition::InitFDiskData(CDisk* disk, FDISK::IFDiskItem* item,
                                             const FDISK::MBR_PART_INFORMATION& entry) {
  const uint8_t type = entry.Partition.PartitionType;
  if (!item || (type != 0x05 && type != 0x0F)) return JRV_E_BAD_PARAMETER;
  return CPartition::InitFDiskData(disk, item, entry);
}

JRV_STATUS CExtendedPartition::CreateCopy(CDisk* disk, CExtendedPartition* source) {
  const JRV_STATUS rc = CPartition::CreateCopy(disk, source);
  if (rc != JRV_OK) return rc;
  m_extended = this;
  return CopyLogicalList(source);
}

JRV_STATUS CExtendedPartition::CopyLogicalList(CExtendedPartition* source) {
  DeleteAllEntries();
  if (!source) return JRV_OK;
  JRV_STATUS rc = JRV_OK;
  for (CPartition* p = source->GetFirstPartition(); p; p = source->GetNextPartition(p)) {
    auto* copy = new (std::nothrow) CBasicVolume;
    if (!copy) {
      DeleteAllEntries();
      return JRV_E_NO_MEMORY;
    }
    rc = copy->CreateCopy(this, p);
    if (rc == JRV_OK && AddTail(copy) == JRV_OK) {
      copy->SetExtendedPartition(this);
    } else {
      delete copy;
    }
  }
  if (rc == JRV_OK) AllignLogicalList();
  return rc;
}

JRV_STATUS CExtendedPartition::AllignLogicalList() {
  CDisk* disk = m_disk;
  for (CPartition* p = GetFirstPartition(); p; p = GetNextPartition(p)) {
    p->SetExtendedPartition(this);
    p->SetDiskLink(disk);
    p->AlignNeighbours();
  }
  return JRV_OK;
}

JRV_STATUS CExtendedPartition::AddPartition(FDISK::IFDiskItem* item, CPartition**) {
  FDISK::FDISK_ITEM info;
  std::memset(&info, 0, sizeof info);
  if (!item) return JRV_E_BAD_PARAMETER;
  const uint32_t read =
      item->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, &info, sizeof info, nullptr);
  if (read != 0) return MapOMVLError(read);
  auto* volume = new (std::nothrow) CBasicVolume;
  if (!volume) return JRV_E_NO_MEMORY;
  JRV_STATUS rc = volume->InitFDiskData(this, item, info.MbrPartition);
  if (rc == JRV_OK && volume->Valid()) rc = AddTail(volume);
  if (rc != JRV_OK) delete volume;
  return rc;
}

JRV_STATUS CExtendedPartition::InsertByStart(CPartition* part) {
  const uint64_t start = part->GetStart();
  for (CPartition* m = GetFirstPartition(); m; m = GetNextPartition(m)) {
    CPartition* next = GetNextPartition(m);
    const uint64_t follower = next ? next->GetStart() : GetEnd();
    if (m->GetStart() <= start && follower >= start) return AddAfter(part, m);
  }
  return AddHead(part);
}

JRV_STATUS CExtendedPartition::AddPartition(tag_Partition* params, CPartition** out) {
  auto* volume = new (std::nothrow) CBasicVolume;
  if (!volume) return JRV_E_NO_MEMORY;
  JRV_STATUS rc = volume->Create(this, params);
  if (rc != JRV_OK) {
    delete volume;
    return rc;
  }
  DeleteFreeBlocksList();
  rc = InsertByStart(volume);
  if (rc != JRV_OK) {
    delete volume;
    return rc;
  }
  if (out) *out = volume;
  return CorrectPartitionsList();
}

JRV_STATUS CExtendedPartition::AddPartition(CPartition* part) {
  if (!CPartition::Valid(part)) return JRV_E_INCOMPATIBLE_DATA;
  if (!part->IsFreeSpace()) {
    DeleteFreeBlocksList();
    const JRV_STATUS rc = InsertByStart(part);
    if (rc != JRV_OK) return rc;
    part->SetExtendedPartition(this);
  }
  return CorrectPartitionsList();
}

JRV_STATUS CExtendedPartition::DeletePartition(CPartition* part) {
  if (!part || RemoveEntry(part) != JRV_OK) return JRV_E_INCOMPATIBLE_DATA;
  delete part;
  return CorrectPartitionsList();
}

JRV_STATUS CExtendedPartition::DeletePartition(uint32_t number) {
  uint32_t n = 0;
  for (CPartition* p = GetFirstPartition(); p; p = GetNextPartition(p)) {
    tag_Partition t{};
    p->GetParams(&t);
    if (t.flags & PART_FLAG_FREE) continue;
    if (n++ == number) {
      const JRV_STATUS rc = DeletePartition(p);
      if (rc != JRV_OK) JrvError(rc, "extended", __LINE__);
      return rc;
    }
  }
  return JRV_E_INCOMPATIBLE_DATA;
}

void CExtendedPartition::SetSizes(uint64_t first, uint64_t last, tag_Partition* params) {
  if (CDisk* disk = GetDisk()) return disk->SetSizes(first, last, params);
  // No disk, no geometry: the CHS fields are 0.
  params->firstSector = first;
  params->startCylinder = 0;
  params->startHead = 0;
  params->startSector = 0;
  params->lastSector = last;
  params->endCylinder = 0;
  params->endHead = 0;
  params->endSector = 0;
}

JRV_STATUS CExtendedPartition::CreateFreeBlock(uint64_t first, uint64_t last, CPartition** out) {
  tag_Partition t{};
  t.type = 0;
  t.flags = 0xE1;
  SetSizes(first, last, &t);
  auto* block = new (std::nothrow) CBasicVolume;
  if (!block) return JRV_E_NO_MEMORY;
  const JRV_STATUS rc = block->Create(this, &t);
  if (out) *out = block;
  return rc;
}

void CExtendedPartition::DeleteFreeBlocksList() {
  CPartition* p = GetFirstPartition();
  while (p) {
    CPartition* next = GetNextPartition(p);
    if (p->IsFreeSpace() && !p->IsFreeSpaceFdiskCreated()) {
      RemoveEntry(p);
      delete p;
    }
    p = next;
  }
}

void CExtendedPartition::FlagLogicalError() {
  if (CDisk* disk = GetDisk()) disk->SetLogicalError(1);
}

JRV_STATUS CExtendedPartition::CorrectPartitionsList() {
  CDisk* disk = GetDisk();
  if (!disk) return m_lastError;
  const uint64_t minimal = disk->GetMinimalPartitionSize();
  const uint64_t extStart = GetStart();
  const uint64_t extEnd = GetEnd();
  uint64_t reach = extStart;
  DeleteFreeBlocksList();

  // The first cylinder start at or after a sector.
  auto cylinderFrom = [&](uint64_t s) {
    const uint64_t c = GetCylinderStart(s);
    return c < s ? GetNextCylinderStart(s) : c;
  };
  auto markError = [&](CPartition* p) {
    if (!p->IsError()) p->MarkError(1);
    FlagLogicalError();
  };

  JRV_STATUS rc = JRV_OK;
  for (CPartition* p = GetFirstPartition(); p && rc == JRV_OK; p = GetNextPartition(p)) {
    const uint64_t s = p->GetStart();
    const uint64_t e = p->GetEnd();
    CPartition* prev = GetPrevPartition(p);
    const uint64_t floor =
        prev ? (prev->GetStart() > prev->GetEnd() ? prev->GetStart() : prev->GetEnd()) : extStart;
    if (reach < floor) reach = floor;
    if (s >= e) markError(p);
    if (e > extEnd) {
      p->MarkError(1);
      FlagLogicalError();
    }
    if (s <= reach) {
      markError(p);
      if (prev) markError(prev);
    } else if (prev && s == reach + 1) {
      // No sector between the two for p's boot record: writing the chain
      // would put it on the last sector of the logical before.
      markError(p);
    } else {
      // The gap in front of p ends before the sector of p's boot record.
      const uint64_t gs = reach + 1;
      uint64_t ge = s - 1;
      const uint64_t c = cylinderFrom(gs);
      if (c + minimal - 1 <= ge) {
        const uint64_t epr = SetEPRPosition(c, s, 2);
        if (epr) ge = epr - 1;
        if (ge > gs && ge < s) {
          CPartition* block = nullptr;
          rc = CreateFreeBlock(gs, ge, &block);
          if (rc == JRV_OK) rc = AddBefore(block, p);
          if (rc != JRV_OK) delete block;
        }
      }
    }
    if (reach < e) reach = e;
  }
  if (rc == JRV_OK && reach < extEnd) {
    const uint64_t gs = reach + 1;
    uint64_t ge = extEnd;
    const uint64_t c = cylinderFrom(gs);
    if (c + minimal > ge) ge = 0;
    if (extEnd > disk->GetEnd()) ge = disk->GetEnd();
    if (ge > gs && gs < disk->GetCHSSize(false)) {
      CPartition* block = nullptr;
      rc = CreateFreeBlock(gs, ge, &block);
      if (rc == JRV_OK) rc = AddTail(block);
      if (rc != JRV_OK) delete block;
    }
  }
  if (rc == JRV_OK) AllignLogicalList();
  return rc;
}
