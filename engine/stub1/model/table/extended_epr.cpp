// SPDX-License-Identifier: GPL-2.0-or-later
// CExtendedPartition: the chain of extended boot records in front of the
// logical partitions, and the 16-byte entries they hold.
//
// Nothing is written while writing is off (a step is only simulated): the
// chain is derived from the member list, the two settings flags and the
// places the logicals keep for their records each time the disk commits.
#include <cstring>
#include <vector>

#include "engine/fdisk/mbrrecord.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/table/disksectors.h"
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

// One logical partition of the chain and the sector of its boot record
// (0: the sector right before it).
struct ChainPlace {
  CPartition* part;
  uint64_t epr;
};

// A place the partition keeps for its boot record is taken over as it is
// (a disk restored where it was gets its chain back sector for sector,
// wherever the tool that made it put the records), but only inside the
// extended partition, in the gap between the previous logical and this
// one: there it meets no other record and no partition's data.
bool KeptEprFits(CExtendedPartition& ext, CPartition& prev, CPartition& part, uint64_t epr) {
  return epr != 0 && epr > prev.GetEnd() && epr < part.GetStart() && epr >= ext.GetStart() &&
         epr <= ext.GetEnd();
}
}  // namespace

JRV_STATUS CExtendedPartition::CommitNew(CFDiskNt*) {
  CorrectPartitionsList();
  if (!IsWriteEnable()) return JRV_OK;
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_INTERNAL;
  CDiskSectors sectors(disk);
  const uint64_t extStart = GetStart();
  CPartition* p = GetFollowingPartition(this, nullptr, kNextToWrite);
  // No logical: a zero sector ends the chain at its head.
  if (!p) return FDISK::WriteEmptyEbr(sectors, extStart);
  // Every record's place first (each record links to the next one's), then
  // the records, written from the end of the chain to its head (a faked
  // first record, which only links on to the first logical's, last of all).
  std::vector<ChainPlace> chain;
  uint64_t head = 0;  // a faked first record's link at the partition's start
  uint64_t headLink = 0, headSize = 0;
  for (CPartition* prev = nullptr; p; prev = p, p = GetFollowingPartition(this, p, kNextToWrite)) {
    uint64_t epr = extStart;
    if (!prev && m_FakedFirstEPR) {
      const uint64_t pos = SetEPRPosition(extStart + 1, p->GetStart(), 2);
      if (pos != 0 && pos < p->GetStart()) {
        head = extStart;
        headLink = pos;
        headSize = p->GetEnd() - pos + 1;
        epr = pos;
      }
    }
    if (prev) {
      const uint64_t kept = p->GetEPRSector();
      epr = KeptEprFits(*this, *prev, *p, kept)
                ? kept
                : SetEPRPosition(prev->GetEnd() + 1, p->GetStart(), 2);
    }
    chain.push_back({p, epr});
  }
  std::vector<FDISK::EbrRecord> records;
  for (size_t i = 0; i < chain.size(); ++i) {
    CPartition* part = chain[i].part;
    uint64_t nextEpr = 0, linkSize = 0;
    if (i + 1 < chain.size()) {
      nextEpr = chain[i + 1].epr;
      linkSize = chain[i + 1].part->GetEnd() - nextEpr + 1;
    }
    records.push_back(EprRecord(chain[i].epr, part->GetType(), part->IsBootable() ? 1 : 0,
                                part->GetStart(), part->GetSize(), nextEpr, linkSize));
  }
  if (headLink) {
    FDISK::EbrRecord first{.sector = head};
    FormPartitionEntry(&first.link, FDISK::kEbrLinkType, 0, headLink,
                       static_cast<uint32_t>(headLink - extStart), headSize);
    records.insert(records.begin(), first);
  }
  const JRV_STATUS rc = FDISK::WriteEbrChain(sectors, records);
  // The records now lie where they were written: the next commit keeps
  // them there.
  if (rc == JRV_OK)
    for (const ChainPlace& c : chain) c.part->SetEPRSector(c.epr ? c.epr : c.part->GetStart() - 1);
  return rc;
}

FDISK::EbrRecord CExtendedPartition::EprRecord(uint64_t epr, uint8_t type, int bootable,
                                               uint64_t start, uint64_t size, uint64_t next,
                                               uint64_t linkSize) {
  if (epr == 0) epr = start - 1;
  if (next && (linkSize == 0 || m_LinkToExtendedEnd)) linkSize = GetEnd() - next + 1;
  FDISK::EbrRecord record{.sector = epr};
  FormPartitionEntry(&record.own, type, bootable, start, static_cast<uint32_t>(start - epr), size);
  if (next)
    FormPartitionEntry(&record.link, FDISK::kEbrLinkType, 0, next,
                       static_cast<uint32_t>(next - GetStart()), linkSize);
  return record;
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
  CDiskSectors sectors(disk);
  uint64_t epr = GetStart();
  DeleteFreeBlocksList();
  if (!GetFirstPartition()) {
    if (IsWriteEnable() && disk->IsCommitEnabled()) FDISK::WriteEmptyEbr(sectors, epr);
  }
  const uint64_t cylinder = disk->GetCylinderSize();
  for (CPartition* p = GetFirstPartition(); p && disk->IsCommitEnabled(); p = GetNextPartition(p)) {
    tag_Partition own{};
    p->GetParams(&own);
    if (cylinder && p->GetStart() >= epr + cylinder) {
      FDISK::EbrRecord link{.sector = epr};
      tag_Partition l{};
      CreateExtended(&own, &l);
      CreateEntry(&link.own, &l);
      FDISK::WriteEbr(sectors, link);
      epr = l.firstSector;
    }
    FDISK::EbrRecord record{.sector = epr};
    own.type = p->GetType();
    CreateEntry(&record.own, &own);
    CPartition* next = GetNextPartition(p);
    tag_Partition l{};
    if (next) {
      tag_Partition nextParams{};
      next->GetParams(&nextParams);
      CreateExtended(&nextParams, &l);
      CreateEntry(&record.link, &l);
    }
    FDISK::WriteEbr(sectors, record);
    if (next) epr = l.firstSector;
  }
  CorrectPartitionsList();
  return JRV_OK;
}
