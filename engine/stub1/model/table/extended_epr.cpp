// SPDX-License-Identifier: GPL-2.0-or-later
// CExtendedPartition: the chain of extended boot records in front of the
// logical partitions, and the 16-byte entries they hold.
//
// Nothing is written while writing is off (a step is only simulated): the
// chain is derived from the member list and the two settings flags each
// time the disk commits.
#include <cstring>
#include <vector>

#include "engine/fdisk/mbrrecord.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/table/extended.h"

CPartition* GetFollowingPartition(CExtendedPartition* ext, CPartition* part,
                                  const FollowingQuery& query) {
  if (!ext) return nullptr;
  auto step = [&](CPartition* from) {
    return query.forward ? ext->GetNextPartition(from) : ext->GetPrevPartition(from);
  };
  CPartition* p;
  if (!part) {
    if (!query.forward) return nullptr;
    p = ext->GetFirstPartition();
  } else {
    p = step(part);
  }
  while (p && ((query.usedOnly && p->IsFreeSpace()) ||
               (query.skipExcluded && p->IsExcludedFromCommit())))
    p = step(p);
  return p;
}

namespace {
// The logicals whose boot records the chain holds, in disk order.
constexpr FollowingQuery kNextToWrite{.forward = true, .usedOnly = true, .skipExcluded = true};
}  // namespace

JRV_STATUS CExtendedPartition::CommitNew(CFDiskNt* notify) {
  CorrectPartitionsList();
  if (!IsWriteEnable()) return JRV_OK;
  const uint64_t extStart = GetStart();
  CPartition* p = GetFollowingPartition(this, nullptr, kNextToWrite);
  if (!p) {
    // No logical: a zero sector ends the chain at its head.
    std::vector<uint8_t> zeros(GetSectorSize(), 0);
    return PartWrite(extStart, 1, zeros.data(), nullptr);
  }
  // The records are laid out first and written from the end of the chain
  // to its head: each one written links only to records already on the
  // disk, so a crash between two writes leaves a chain that reads.
  struct Record {
    CPartition* part;
    uint64_t epr, next, linkSize;
  };
  std::vector<Record> chain;
  uint64_t head = 0;  // a faked first record's link at the partition's start
  uint64_t headLink = 0, headSize = 0;
  CPartition* prev = nullptr;
  while (p) {
    CPartition* next = GetFollowingPartition(this, p, kNextToWrite);
    uint64_t epr = extStart;
    if (!prev && m_FakedFirstEPR) {
      const uint64_t pos = SetEPRPosition(extStart + 1, p->GetStart(), 2);
      if (pos != 0 && pos < p->GetStart()) {
        // The head of the chain only links on to the first logical's
        // boot record.
        head = extStart;
        headLink = pos;
        headSize = p->GetEnd() - pos + 1;
        epr = pos;
      }
    }
    if (prev) epr = SetEPRPosition(prev->GetEnd() + 1, p->GetStart(), 2);
    uint64_t nextEpr = 0, linkSize = 0;
    if (next) {
      nextEpr = SetEPRPosition(p->GetEnd() + 1, next->GetStart(), 2);
      linkSize = next->GetEnd() - nextEpr + 1;
    }
    chain.push_back({p, epr, nextEpr, linkSize});
    prev = p;
    p = next;
  }
  for (auto r = chain.rbegin(); r != chain.rend(); ++r) {
    const JRV_STATUS rc =
        CreateEPR(notify, r->epr, r->part->GetType(), r->part->IsBootable() ? 1 : 0,
                  r->part->GetStart(), r->part->GetSize(), r->next, r->linkSize);
    if (rc != JRV_OK) return rc;
  }
  if (headLink) {
    std::vector<uint8_t> sector = FDISK::NewEbrSector(GetSectorSize());
    FormPartitionEntry(FDISK::EbrLinkEntry(sector.data()), FDISK::kEbrLinkType, 0, headLink,
                       static_cast<uint32_t>(headLink - extStart), headSize);
    return PartWrite(head, 1, sector.data(), nullptr);
  }
  return JRV_OK;
}

JRV_STATUS CExtendedPartition::CreateEPR(CFDiskNt*, uint64_t epr, uint8_t type, int bootable,
                                         uint64_t start, uint64_t size, uint64_t next,
                                         uint64_t linkSize) {
  if (!IsWriteEnable()) return JRV_OK;
  if (epr == 0) epr = start - 1;
  if (next && (linkSize == 0 || m_LinkToExtendedEnd)) linkSize = GetEnd() - next + 1;
  std::vector<uint8_t> sector = FDISK::NewEbrSector(GetSectorSize());
  FormPartitionEntry(FDISK::EbrOwnEntry(sector.data()), type, bootable, start,
                     static_cast<uint32_t>(start - epr), size);
  if (next)
    FormPartitionEntry(FDISK::EbrLinkEntry(sector.data()), FDISK::kEbrLinkType, 0, next,
                       static_cast<uint32_t>(next - GetStart()), linkSize);
  // A failed write ends the chain's commit: nothing in front of it may
  // link to a record that is not on the disk.
  return PartWrite(epr, 1, sector.data(), nullptr);
}

uint32_t CExtendedPartition::CalculateRelativeSectors(tag_Partition* params) {
  const uint64_t start = params->firstSector;
  uint64_t c = GetCylinderStart(start);
  if (c != 0 && c == start) c = GetCylinderStart(start - 1);
  return static_cast<uint32_t>(start - c);
}

JRV_STATUS CExtendedPartition::CreateExtended(tag_Partition* logical, tag_Partition* link) {
  if (!logical || !link) return JRV_OK;
  std::memcpy(link, logical, sizeof *link);
  const uint64_t start = GetCylinderStart(logical->firstSector - CalculateRelativeSectors(logical));
  if (CDisk* disk = GetDisk()) {
    disk->SetStartParams(start, link);
  } else {
    link->firstSector = start;
    link->startCylinder = 0;
    link->startHead = 0;
    link->startSector = 0;
  }
  if (m_LinkToExtendedEnd) {
    link->lastSector = m_params.lastSector;
    link->endCylinder = m_params.endCylinder;
    link->endHead = m_params.endHead;
    link->endSector = m_params.endSector;
  }
  link->type = FDISK::kEbrLinkType;
  link->flags = 0xE0;
  return JRV_OK;
}

JRV_STATUS CExtendedPartition::CreateEntry(t_PartitionInfo* entry, tag_Partition* params) {
  if (!entry || !params) return JRV_E_BAD_PARAMETER;
  std::memset(entry, 0, sizeof *entry);
  // CHS addresses are physical: so is the cylinder they are clamped to.
  CDisk* disk = GetDisk();
  const uint64_t physical = disk ? disk->GetPhysicalGeometry().cylinders : 0;
  const uint64_t lastCylinder = physical ? physical : GetLastCylinder();
  entry->Status = (params->flags & PART_FLAG_BOOTABLE) ? FDISK::kMbrBootable : 0;
  entry->Type = params->type;
  FDISK::PackChs(entry->StartChs, params->startHead, params->startSector, params->startCylinder,
                 lastCylinder);
  FDISK::PackChs(entry->EndChs, params->endHead, params->endSector, params->endCylinder,
                 lastCylinder);
  uint32_t relative = CalculateRelativeSectors(params);
  entry->SectorCount = static_cast<uint32_t>(params->lastSector - params->firstSector + 1);
  const uint8_t plain = GetTypeUnHidden(params->type);
  if (plain == 0x05 || plain == 0x0F) {
    entry->RelativeSector = static_cast<uint32_t>(params->firstSector - GetStart());
    return JRV_OK;
  }
  entry->RelativeSector = relative;
  // A FAT12/16 boot sector records how far it lies from its table sector.
  std::vector<uint8_t> boot(GetSectorSize() < 512 ? 512 : GetSectorSize(), 0);
  JRV_STATUS rc = PartRead(params->firstSector, 1, boot.data(), nullptr);
  if (rc == JRV_OK && FDISK::HasBootSignature(boot.data()) && boot[0x26] == 0x29) {
    le::put<uint32_t>(boot.data() + 0x1C, relative);
    rc = PartWrite(params->firstSector, 1, boot.data(), nullptr);
  }
  return rc;
}

JRV_STATUS CExtendedPartition::Commit(CFDiskNt*) {
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_NO_SUCH_DISK;
  uint64_t epr = GetStart();
  DeleteFreeBlocksList();
  const uint32_t ss = GetSectorSize();
  if (!GetFirstPartition()) {
    if (IsWriteEnable() && disk->IsCommitEnabled()) {
      std::vector<uint8_t> zeros(ss, 0);
      PartWrite(epr, 1, zeros.data(), nullptr);
    }
  }
  const uint64_t cylinder = disk->GetCylinderSize();
  for (CPartition* p = GetFirstPartition(); p && disk->IsCommitEnabled(); p = GetNextPartition(p)) {
    tag_Partition own{};
    p->GetParams(&own);
    if (cylinder && p->GetStart() >= epr + cylinder) {
      std::vector<uint8_t> link = FDISK::NewEbrSector(ss);
      tag_Partition l{};
      CreateExtended(&own, &l);
      CreateEntry(FDISK::EbrOwnEntry(link.data()), &l);
      PartWrite(epr, 1, link.data(), nullptr);
      epr = l.firstSector;
    }
    std::vector<uint8_t> sector = FDISK::NewEbrSector(ss);
    own.type = p->GetType();
    CreateEntry(FDISK::EbrOwnEntry(sector.data()), &own);
    CPartition* next = GetNextPartition(p);
    tag_Partition l{};
    if (next) {
      tag_Partition nextParams{};
      next->GetParams(&nextParams);
      CreateExtended(&nextParams, &l);
      CreateEntry(FDISK::EbrLinkEntry(sector.data()), &l);
    }
    PartWrite(epr, 1, sector.data(), nullptr);
    if (next) epr = l.firstSector;
  }
  CorrectPartitionsList();
  return JRV_OK;
}
