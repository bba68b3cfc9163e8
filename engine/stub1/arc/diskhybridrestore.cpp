// SPDX-License-Identifier: GPL-2.0-or-later
// A GPT disk archived with a hybrid MBR comes back with that MBR. The
// disk model's own hybrid would mirror other partitions, or the same ones
// with another 0xEE extent and other CHS values, and a system that starts
// through the MBR may no longer find what it found before. The archived
// entries are trusted only where the restored GPT says the same: an
// entry naming sectors no restored partition has would hand that system a
// wrong partition.
#include "engine/stub1/arc/diskhybridrestore.h"

#include <cstring>

#include "engine/base/globallogs.h"
#include "engine/fdisk/dlrecords.h"
#include "engine/fdisk/mbrrecord.h"
#include "engine/fdisk/sectorzero.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/disksectors.h"
#include "engine/stub1/model/table/hybridcover.h"
#include "engine/stub1/model/table/tablecommit.h"

namespace diskrestore {

namespace {

// The restored partition of each used archived slot.
struct ArchivedSlots {
  FDISK::MbrTable table;
  CPartition* owner[FDISK::kMbrEntryCount] = {};
};

bool IsCover(const FDISK::MbrPartitionEntry& e) {
  return e.Type == FDISK::PARTITION_GPT_PROTECTIVE && uint32_t{e.RelativeSector} == 1;
}

CPartition* OwnerOf(CDisk& disk, const FDISK::MbrPartitionEntry& e) {
  const uint64_t start = e.RelativeSector, count = e.SectorCount;
  if (count == 0) return nullptr;
  if (IsCover(e)) return HybridCoverOwner(disk, start + count - 1);
  CPartition* p = disk.GetPartByStart(start);
  return p && !p->IsFreeSpace() && p->GetSize() == count ? p : nullptr;
}

// Every used slot names a distinct restored partition, the cover (only in
// slot 0) the first one, and at least one slot mirrors a partition.
bool MatchArchived(CDisk& disk, const std::vector<uint8_t>& sector, ArchivedSlots* out) {
  if (sector.size() < 512) return false;
  out->table = FDISK::TakeMbrTable(sector.data());
  bool mirror = false;
  for (uint32_t i = 0; i < FDISK::kMbrEntryCount; ++i) {
    const FDISK::MbrPartitionEntry& e = *out->table.Slot(i);
    if (e.Type == 0) continue;
    CPartition* p = OwnerOf(disk, e);
    if (!p || (IsCover(e) && (i != 0 || p != disk.GetFirstNotFreePartition()))) return false;
    for (uint32_t j = 0; j < i; ++j)
      if (out->owner[j] == p) return false;
    out->owner[i] = p;
    mirror = mirror || !IsCover(e);
  }
  return mirror && out->owner[0];
}

// The model takes the archived type bytes and active flags of the mirrors,
// so that a later commit finds the entries as it would write them.
void FollowArchivedEntries(const ArchivedSlots& slots) {
  for (uint32_t i = 0; i < FDISK::kMbrEntryCount; ++i) {
    const FDISK::MbrPartitionEntry& e = *slots.table.Slot(i);
    CPartition* p = slots.owner[i];
    if (!p || IsCover(e)) continue;
    if (p->GetType() != e.Type) p->SetType(e.Type);
    if (e.Status & FDISK::kMbrBootable)
      (void)p->MakeBootable(0);
    else
      (void)p->MakeNotBootable(0);
  }
}

JRV_STATUS WriteArchivedEntries(CDisk& disk, const FDISK::MbrTable& table) {
  CDiskSectors sectors(&disk);
  return FDISK::WriteMbrTable(sectors, table);
}

}  // namespace

JRV_STATUS RetainAsArchived(CDisk& disk, const std::vector<uint8_t>& archivedMbr) {
  ArchivedSlots slots;
  if (!MatchArchived(disk, archivedMbr, &slots)) {
    logprintf(
        "Disk %u: the archived hybrid MBR does not fit the restored partitions; the disk "
        "gets a hybrid MBR of its own.\n",
        disk.GetDiskNumber());
    (void)disk.Retain(1);
    return JRV_OK;
  }
  FDISK::RETAIN_DISK record;
  std::memset(&record, 0, sizeof record);
  for (uint32_t i = 0; i < FDISK::kMbrEntryCount; ++i)
    if (slots.owner[i])
      std::memcpy(&record.PartitionId[i], slots.owner[i]->GetVolumeGUID(), sizeof(_GUID));
  if (JRV_STATUS rc = disk.RetainEx(&record, 1)) {
    logprintf("Disk %u: no hybrid MBR (0x%08X); it keeps a protective one.\n", disk.GetDiskNumber(),
              rc);
    return JRV_OK;
  }
  FollowArchivedEntries(slots);
  // One write of sector 0, from one hybrid MBR over the same partitions
  // to another: a cut leaves either.
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  return WriteArchivedEntries(disk, slots.table);
}

}  // namespace diskrestore
