// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: restoring a disk archive onto the disk: the choice between the
// boot records, the partition layout and the whole disk, and the whole
// disk's own steps around the placement of its partitions.
//
// A whole-disk restore works out where every archived partition goes and
// checks that each fits before it deletes, converts or writes anything:
// a disk too small is refused as it stands.
#include <cstring>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/base/globallogs.h"
#include "engine/base/progressteletype.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/arc/diskbootfix.h"
#include "engine/stub1/arc/diskbootrestore.h"
#include "engine/stub1/arc/diskhybridrestore.h"
#include "engine/stub1/arc/diskrestorekind.h"
#include "engine/stub1/arc/diskrestoreplan.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/restart/diskrestoremarker.h"
#include "engine/stub1/restart/restorerecord.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/progressstub1.h"
#include "mirel/settings/layout.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"
#include "polder/refarea.h"

namespace {

constexpr uint32_t kMsgRestoreMbr = 692, kMsgRestoreFirstTrack = 694, kMsgRestoreLayout = 696,
                   kMsgRestoreDisk = 698;
constexpr uint32_t kWholeDiskLock = DISKLOCK_WRITE | DISKLOCK_EMULATE_BACKUP;
// The kind of the free-space archive's reference in a disk archive.
constexpr uint8_t kRefKindFreeSpace = 11;
// The GPT's backup copy behind the last usable sector, and its header in
// front of the first one, for 512-byte sectors.
constexpr uint64_t kGptTailSectors = 33, kGptHeadSectors = 34;

uint32_t MessageOf(diskrestore::RestoreKind kind) {
  switch (kind) {
    case diskrestore::RestoreKind::masterBootRecord:
      return kMsgRestoreMbr;
    case diskrestore::RestoreKind::firstTrack:
      return kMsgRestoreFirstTrack;
    case diskrestore::RestoreKind::partitionLayout:
      return kMsgRestoreLayout;
    case diskrestore::RestoreKind::wholeDisk:
      break;
  }
  return kMsgRestoreDisk;
}

bool BkIsUsualVolume() {
  const t_Layout* layout = EngineSettings::GetLayout();
  return layout && layout->flag(LF_BK_AS_USUAL_VOLUME);
}

bool SettingOn(uint32_t flag) {
  const t_Layout* layout = EngineSettings::GetLayout();
  return layout && layout->flag(flag);
}

// The hidden backup partition that a restore leaves where it is, and the
// range it keeps with its boot part.
CPartition* KeptBackup(CDisk& disk, diskrestore::Range* range) {
  if (BkIsUsualVolume()) return nullptr;
  CPartition* kept = disk.GetBkPart();
  if (!kept) return nullptr;
  uint64_t end = kept->GetEnd();
  if (CPartition* boot = disk.GetBkBootPart(true)) end = std::max(end, boot->GetEnd());
  *range = {kept->GetStart(), end - kept->GetStart() + 1};
  return kept;
}

// The usable sectors the disk will have once it took the archived style.
diskrestore::DiskRoom RoomFor(CDisk& disk, bool archiveIsGpt) {
  diskrestore::DiskRoom room;
  room.firstUsable = disk.GetFirstUsableSector();
  room.lastUsable = disk.GetLastUsableSector();
  const uint64_t units = disk.GetSectorSize() / 512 ? disk.GetSectorSize() / 512 : 1;
  if (archiveIsGpt && !disk.IsGPT()) {
    room.firstUsable = std::max<uint64_t>(room.firstUsable, kGptHeadSectors / units + 1);
    const uint64_t tail = kGptTailSectors / units + 1;
    room.lastUsable = std::min(room.lastUsable, disk.GetSize() > tail ? disk.GetSize() - tail : 0);
  }
  room.alignment = std::max<uint64_t>({disk.GetCylinderSize(), 2048 / units, 1});
  diskrestore::Range kept;
  if (KeptBackup(disk, &kept)) room.kept = kept;
  return room;
}

bool SpreadAsked(CArchive* arc) {
  const _RESTORE_INFO* restore = arc->GetRestoreInfo();
  return restore && (uint32_t{restore->flags} & RESTORE_NEVER_IN_PLACE) != 0;
}

// Deletes every partition but the hidden backup partition and its boot
// part, and fits an extended partition around them when they lie in it.
// What fails here shows in the placement, which checks every place.
void ClearAroundBackup(CDisk& disk, CPartition* kept) {
  CExtendedPartition* extended = disk.GetExtended();
  if (kept->IsPrimary() && extended) disk.DeletePartition(extended, DeleteOptions{});
  const BackupKistBootQuery both{.checkNeighbours = true, .askComputer = true};
  for (CPartition* p = disk.GetPrevNotFreePartitionEx(kept); p;) {
    CPartition* prev = disk.GetPrevNotFreePartitionEx(p);
    if (!p->IsBackupKistBoot(both)) disk.DeletePartition(p, DeleteOptions{});
    p = prev;
  }
  for (CPartition* p = disk.GetNextNotFreePartitionEx(kept); p;) {
    CPartition* next = disk.GetNextNotFreePartitionEx(p);
    if (!p->IsBackupKistBoot(both)) disk.DeletePartition(p, DeleteOptions{});
    p = next;
  }
  extended = disk.GetExtended();
  if (!kept->IsPrimary() && extended) {
    uint64_t end = kept->GetEnd();
    if (CPartition* boot = disk.GetBkBootPart(true)) end = boot->GetEnd();
    const uint64_t start = disk.CorrectExtendedStart(kept->GetStart());
    extended->ResizeExtended(end - start + 1, start, 0);
  }
}

// The free-space child of a one-to-one image, written back sector for
// sector. Not finding or opening it loses no partition's data, so that
// is only noted; a failed read or write of its blocks is the result.
JRV_STATUS FillFreeSpace(CDisk& disk, CArchive* arc) {
  auto* header = const_cast<polder::IMGHDR*>(arc->GetHeader());
  if (!header) return JRV_OK;
  polder::imgref_* ref = naGetFirstRef(header);
  const uint32_t refs = naGetRefCnt(header);
  for (uint32_t i = 0; ref && i < refs && (ref->role & polder::kRefRoleMask) != kRefKindFreeSpace;
       ++i)
    ref = i + 1 < refs ? naGetNextRef(ref) : nullptr;
  if (!ref || (ref->role & polder::kRefRoleMask) != kRefKindFreeSpace) return JRV_OK;
  CArchive* child = nullptr;
  JRV_STATUS rc = arc->GetChildArchHandle(ref, &child, 1);
  if (rc == JRV_OK && child) rc = child->Open(1, 1);
  if (rc != JRV_OK || !child) {
    logprintf("The free space of disk %u is not restored: its archive does not open (0x%08X).\n",
              disk.GetDiskNumber(), rc);
    return rc == JRV_E_BROKEN_BY_USER ? rc : JRV_OK;
  }
  rc = CBaseObj::IsWriteEnable() ? disk.ArcFillDisk(child, 100.0f, 100.0f) : JRV_OK;
  child->Close(0);
  return rc;
}

JRV_STATUS RestoreWholeDisk(CDisk& disk, CArchive* arc, const polder::IMGHDR& header);

}  // namespace

JRV_STATUS CDisk::ArcRestore(CArchive* arc, float /*low*/, float /*high*/) {
  if (!arc) return JRV_E_BAD_PARAMETER;
  const _RESTORE_INFO* restore = arc->GetRestoreInfo();
  const uint32_t area = restore ? uint32_t{restore->area} : 0;
  stub1PutStatPercentLimits(0.0f, 0.0f);

  JRV_STATUS rc = arc->Open(1, 1);
  if (rc == JRV_OK) rc = arc->ReadHeader();
  const polder::IMGHDR* header = rc == JRV_OK ? arc->GetHeader() : nullptr;
  if (rc == JRV_OK && !header)
    rc = arc->GetLastError() ? arc->GetLastError() : JRV_E_INVALID_ARCHIVE;
  if (rc == JRV_OK && header->GetSectorSize() != GetSectorSize()) rc = JRV_E_BAD_SECTOR_SIZE;
  diskrestore::RestoreKind kind = diskrestore::RestoreKind::wholeDisk;
  if (rc == JRV_OK) rc = diskrestore::ChooseRestore(area, *header, &kind);
  if (rc == JRV_OK) {
    const char* name = arc->GetArchiveName();
    CStub1Teletype(0, MessageOf(kind), GetDiskNumber(),
                   CArchive::arcFilterCredentials(name ? name : "").c_str());
    const bool write = IsWriteEnable() != 0;
    switch (kind) {
      case diskrestore::RestoreKind::masterBootRecord:
        if (write) rc = ArcRestoreMBR(arc);
        break;
      case diskrestore::RestoreKind::firstTrack:
        // The boot area of a GPT disk holds its table: there is no first
        // track of such a disk to bring back.
        if (write && !diskrestore::IsArchiveOfGptDisk(*header)) rc = ArcRestoreFirstTrack(arc);
        break;
      case diskrestore::RestoreKind::partitionLayout:
        if (write) rc = ArcRestorePartsLayout(arc);
        break;
      case diskrestore::RestoreKind::wholeDisk:
        rc = RestoreWholeDisk(*this, arc, *header);
        break;
    }
  }
  arc->Close(0);
  stub1PutStatPercentLimits(100.0f, 100.0f);
  return rc;
}

namespace {

JRV_STATUS RestoreWholeDisk(CDisk& disk, CArchive* arc, const polder::IMGHDR& header) {
  const bool archiveIsGpt = diskrestore::IsArchiveOfGptDisk(header);
  const bool spread = SpreadAsked(arc);
  // Everything is placed on paper first: nothing is touched for a disk
  // that cannot take the archive.
  diskrestore::FitPlan plan;
  if (JRV_STATUS rc =
          diskrestore::PlanArchiveFit(disk, arc, RoomFor(disk, archiveIsGpt), spread, &plan))
    return rc;
  // Nor for an archive one of whose members is another member's file.
  std::vector<uint64_t> members;
  for (const diskrestore::PlannedPartition& p : plan.parts) members.push_back(p.archived.child);
  if (JRV_STATUS rc =
          diskrestore::CheckMemberFiles(members.data(), static_cast<uint32_t>(members.size())))
    return rc;

  if (JRV_STATUS rc = disk.Lock(kWholeDiskLock)) {
    JrvError(rc, "jrvsdk/stub1/arc/arcdisk", 2436);
    return rc;
  }
  diskrestore::Range keptRange;
  CPartition* kept = KeptBackup(disk, &keptRange);
  JRV_STATUS rc = JRV_OK;
  if (kept) {
    disk.UnLock();
    ClearAroundBackup(disk, kept);
    if ((rc = disk.Lock(kWholeDiskLock))) {
      JrvError(rc, "jrvsdk/stub1/arc/arcdisk", 2486);
      return rc;
    }
  }
  _GET_ARCHIVE_INFO info{};
  rc = arc->GetInfo(&info, 1);
  const _DISK_INFO& archived = info.source.disk;
  // From the emptying of the table on, a cut leaves a disk that is neither
  // what it was nor the archive, also between the partitions' own restore
  // records: the disk is marked unfinished before that first write, and
  // the mark goes only when the whole restore ends well.
  // Run again after a cut, it also takes away the record of a growth step
  // the next start was not told to finish.
  const bool runAgain = CBaseObj::IsWriteEnable() && CDiskRestoreMarker::Find(disk, nullptr);
  CDiskRestoreMarker marker;
  if (rc == JRV_OK && CBaseObj::IsWriteEnable()) rc = marker.Start(disk, header.Guid());
  if (rc == JRV_OK && CBaseObj::IsWriteEnable())
    rc = CRestoreRecord::ClearCutRestore(&disk, runAgain ? CRestoreRecord::CutRecords::withGrowth
                                                         : CRestoreRecord::CutRecords::restoreOnly);
  if (rc == JRV_OK && !kept) {
    rc = disk.UnLock();
    if (rc == JRV_OK) {
      disk.DeleteAllPartitions(1);
      rc = CTableCommit(disk).Commit();
    }
    if (rc == JRV_OK && archived.heads != disk.GetHeads() && SettingOn(LF_INHERIT_GEOMETRY))
      disk.SetGeometry(archived.heads, archived.sectorsPerTrack);
  }
  const bool hybrid = archiveIsGpt && uint32_t{archived.gptRetained} != 0;
  // The archived sector 0 of a hybrid disk, read with its boot code.
  std::vector<uint8_t> archivedMbr;
  if (rc == JRV_OK && disk.IsGPT() && !disk.IsRetained() && !archiveIsGpt)
    rc = disk.ConvertToBasicMbr(4, 0);
  else if (rc == JRV_OK && disk.IsMBR() && archiveIsGpt)
    rc = disk.ConvertToBasicGpt(0);
  if (rc == JRV_OK && CBaseObj::IsWriteEnable()) {
    disk.FixEmptyMbrID(hybrid ? 1 : 0);
    rc = archiveIsGpt ? diskrestore::RestoreBootSector(disk, arc, hybrid ? &archivedMbr : nullptr)
                      : disk.ArcRestoreFirstTrack(arc);
  }
  if (rc == JRV_OK && CBaseObj::IsWriteEnable() && arc->IsBurnToCD()) arc->Close(1);
  if (rc == JRV_OK) rc = disk.ArcRestoreDisk(arc, spread ? 1 : 0);
  if (rc == JRV_OK && (header.flags & polder::kHdrOneToOne) && !plan.spread)
    rc = FillFreeSpace(disk, arc);
  if (rc == JRV_OK && hybrid) rc = diskrestore::RetainAsArchived(disk, archivedMbr);
  if (rc == JRV_OK) diskrestore::MakeRestoredWindowsActive(disk);
  if (rc == JRV_OK) rc = CTableCommit(disk).Commit();
  const JRV_STATUS unlocked = disk.UnLock();
  if (rc == JRV_OK) rc = marker.Stop();
  if (rc != JRV_OK && marker.IsStarted())
    logprintf(
        "The restore of disk %u stopped midway (0x%08X); the disk is marked unfinished until "
        "the restore is run again.\n",
        disk.GetDiskNumber(), rc);
  return rc != JRV_OK ? rc : unlocked;
}

}  // namespace
