// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: placing and restoring the partitions of a disk archive. Every
// partition's place is planned and checked before the first one is made;
// each is then created, filled from its child archive and committed in
// turn.
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_copy.h"
#include "engine/base/globallogs.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/arc/diskrestoreparts.h"
#include "engine/stub1/arc/diskrestoreplan.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/reshapelink.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/services/breakcheck.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/progressstub1.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "mirel/settings/layout.h"
#include "prim/ptrslist.h"

namespace {

struct ChildTable {
  uint64_t* handles = nullptr;
  uint32_t count = 0;
  ~ChildTable() { delete[] handles; }
};

// What the placement needs of a child beyond its place.
struct ChildDetails {
  uint8_t type = 0;
  uint8_t fsType = 0;
  _GUID typeGuid{};
  _GUID volumeGuid{};
  // Where the boot record of an archived logical partition lay; 0 when the
  // archive does not say (it was made before the place was kept).
  uint64_t ebr = 0;
};

bool ReadChild(uint64_t handle, _GET_ARCHIVE_INFO* info) {
  CArchive* child = CArchive::FromHandle(handle);
  return child && child->IsArcPart(1) && child->GetInfo2(info) == JRV_OK;
}

ChildDetails DetailsOf(uint64_t handle) {
  ChildDetails details;
  _GET_ARCHIVE_INFO info{};
  if (!ReadChild(handle, &info)) return details;
  const _PARTITION_INFO& part = info.source.part;
  details.type = part.PartMbrType;
  details.fsType = part.FSType;
  details.typeGuid = part.PartGptType;
  details.volumeGuid = part.partGuid;
  const uint64_t start = part.NewStart, relative = part.relativeSector;
  if (!(uint64_t{part.stateFlags} & PINFO_PRIMARY) && relative != 0 && relative < start)
    details.ebr = start - relative;
  return details;
}

// The FAT types differ only in how old BIOSes reach the volume (CHS or
// LBA); any other type stands for itself.
uint32_t TypeFamily(uint8_t type) {
  switch (CPartition::GetTypeUnHidden(type)) {
    case 0x01:
      return 0x100 | FS_FAT12;
    case 0x04:
    case 0x06:
    case 0x0E:
      return 0x100 | FS_FAT16;
    case 0x0B:
    case 0x0C:
      return 0x100 | FS_FAT32;
    default:
      return type;
  }
}

// The model picks the FAT type byte of the restored volume by where the
// partition ends; the archived disk's own byte is the one its systems
// were set up with, so it comes back whenever it names the same file
// system.
JRV_STATUS KeepArchivedType(CDisk& disk, CPartition* made, uint8_t archived) {
  if (archived == 0 || disk.IsGPT() || made->GetType() == archived) return JRV_OK;
  if (TypeFamily(archived) != TypeFamily(made->GetType())) return JRV_OK;
  return made->SetPartType(archived);
}

bool Setting(uint32_t flag) {
  const t_Layout* layout = EngineSettings::GetLayout();
  return layout && layout->flag(flag);
}

// The identity of one restored volume, before and after, for the
// Windows records that name it.
void AddChangeRef(PtrsList<__ChangeRefItem>& list, CDisk& disk, CPartition* made,
                  const _GET_ARCHIVE_INFO& diskInfo, const _GET_ARCHIVE_INFO& partInfo) {
  const _DISK_INFO& archivedDisk = diskInfo.source.disk;
  const _PARTITION_INFO& archived = partInfo.source.part;
  auto* item = new __ChangeRefItem;
  std::memset(item, 0, sizeof *item);
  const bool byGuid = (archivedDisk.properties[0] & DINFO_GPT) && !archivedDisk.gptRetained;
  const uint64_t sector = archived.sectorSize;
  item->Src.bGuidRef = byGuid ? 1 : 0;
  item->Src.partStartBytes = uint64_t{archived.NewStart} * sector;
  item->Src.partLengthBytes = uint64_t{archived.Size} * sector;
  if (byGuid) {
    std::memcpy(&item->Src.diskGuid, archivedDisk.styleInfo, sizeof item->Src.diskGuid);
    item->Src.partGuid = archived.partGuid;
  }
  const bool newByGuid = NTSearcher::IsDiskRegGuid(&disk);
  item->Dst.bGuidRef = newByGuid ? 1 : 0;
  item->Dst.partStartBytes = made->GetStart() * disk.GetSectorSize();
  item->Dst.partLengthBytes = made->GetSize() * disk.GetSectorSize();
  if (newByGuid) {
    item->Dst.diskGuid = *disk.GetDiskGUID();
    item->Dst.partGuid = *made->GetVolumeGUID();
  }
  list.addToTail(item);
}

// The partition at its archived place, with the extended partition
// moved out of its way or made around it.
class ArchivedPlacer {
 public:
  ArchivedPlacer(CDisk& disk, CPartition* kept, std::optional<diskrestore::Range> extended)
      : disk_(disk), kept_(kept), extended_(extended) {}

  JRV_STATUS Primary(const diskrestore::PlannedPartition& p, uint8_t type, CPartition** out) {
    const uint64_t start = p.archived.start, size = p.archived.size;
    if (CExtendedPartition* e = disk_.GetExtended()) {
      uint64_t is = 0, n = 0;
      GetIntersection(start, size, e->GetStart(), e->GetSize(), &is, &n);
      if (n != 0) {
        JRV_STATUS rc = JRV_OK;
        if (is == e->GetStart() && n == e->GetSize()) return JRV_E_NO_FREE_SPACE;
        if (is == e->GetStart()) {
          uint64_t moved = disk_.SetEPRPosition(e->GetStart() + n, e->GetEnd(), 1);
          rc = e->SetStart(moved ? moved : e->GetStart() + n, 1);
        } else if (is + n - 1 == e->GetEnd()) {
          rc = e->SetEnd(e->GetEnd() - n, 1);
        } else if (is == start && n == size) {
          rc = e->SetEnd(start - 1, 1);
        }
        if (rc != JRV_OK) return rc;
      }
    }
    return disk_.CreatePartition1(type, start, size, out, 1);
  }

  JRV_STATUS Logical(const diskrestore::PlannedPartition& p, uint8_t type, CPartition** out) {
    const uint64_t start = p.archived.start, size = p.archived.size;
    const uint64_t last = start + size - 1;
    CPartition* at = disk_.GetPartByAddress(start);
    const uint64_t f = at ? at->GetStart() : start;
    CExtendedPartition* e = disk_.GetExtended();
    JRV_STATUS rc = JRV_OK;
    if (!e && extended_) {
      // Made where it was, its chain of boot records comes back there.
      const uint64_t es = extended_->start, extSize = extended_->length;
      CPartition* made = nullptr;
      rc = disk_.CreatePartition1(disk_.GetExtendedType(es, extSize), es, extSize, &made, 0);
      e = disk_.GetExtended();
      if (rc == JRV_OK && !e) rc = JRV_E_NO_FREE_SPACE;
      // The first logical's boot record is the extended partition's first
      // sector, as on the archived disk, not a record that only links on.
      if (rc == JRV_OK) e->SetFakedFirstEPR(0);
    } else if (!e) {
      uint64_t es = disk_.SetEPRPosition(f, start, 1);
      if (es == 0) es = start - 1;
      const uint64_t lastUsable = disk_.GetLastUsableSector();
      const uint64_t end = last < lastUsable && last >= es ? last : lastUsable;
      uint64_t extSize = end - es + 1;
      if (kept_ && kept_->GetStart() > es) extSize = std::min(extSize, kept_->GetStart() - es);
      CPartition* made = nullptr;
      rc = disk_.CreatePartition1(disk_.GetExtendedType(es, extSize), es, extSize, &made, 0);
      e = disk_.GetExtended();
      if (rc == JRV_OK && !e) rc = JRV_E_NO_FREE_SPACE;
    } else if (e->GetStart() > start) {
      uint64_t es = disk_.SetEPRPosition(f, start, 2);
      rc = e->SetStart(es ? es : start - 1, 1);
    }
    if (rc == JRV_OK && e->GetEnd() < last) rc = e->SetEnd(last, 1);
    if (rc != JRV_OK) return rc;
    return disk_.CreatePartition1(type, start, size, out, 1);
  }

 private:
  CDisk& disk_;
  CPartition* kept_;
  std::optional<diskrestore::Range> extended_;
};

// The partition at its planned place on a disk it is spread over. The
// plan has put each start on the grid of the archived disk; the target
// disk's own grid would move them (a Mac's sector 40 to 63, a MiB-laid
// logical onto a track), so they are made where planned.
class SpreadPlacer {
 public:
  explicit SpreadPlacer(CDisk& disk) : disk_(disk) {}

  JRV_STATUS Primary(const diskrestore::PlannedPartition& p, uint8_t type, CPartition** out) {
    return disk_.CreatePartition1(type, p.start, p.archived.size, out, 1);
  }

  // The extended partition starts at the first logical's boot record and
  // reaches over each logical's share, to the disk's last usable sector
  // behind the last partition of the archive.
  JRV_STATUS Logical(const diskrestore::PlannedPartition& p, uint8_t type, bool lastChild,
                     CPartition** out) {
    const uint64_t lastUsable = disk_.GetLastUsableSector();
    uint64_t end = p.ebr + p.share - 1;
    if (lastChild || end > lastUsable) end = lastUsable;
    CExtendedPartition* e = disk_.GetExtended();
    JRV_STATUS rc = JRV_OK;
    if (!e) {
      const uint64_t size = end - p.ebr + 1;
      CPartition* made = nullptr;
      rc = disk_.CreatePartition1(disk_.GetExtendedType(p.ebr, size), p.ebr, size, &made, 0);
      e = disk_.GetExtended();
      if (rc == JRV_OK && !e) rc = JRV_E_NO_FREE_SPACE;
      if (rc == JRV_OK) e->SetFakedFirstEPR(0);
    } else if (e->GetEnd() < end) {
      rc = e->SetEnd(end, 1);
    }
    if (rc != JRV_OK) return rc;
    rc = disk_.CreatePartition1(type, p.start, p.archived.size, out, 1);
    disk_.CorrectPartitionsList();
    return rc;
  }

 private:
  CDisk& disk_;
};

// Opens one child and restores it into the partition made for it.
JRV_STATUS RestoreChild(CArchive* arc, uint64_t handle, CPartition* made, bool write, float low,
                        float high, const _GET_ARCHIVE_INFO& diskInfo,
                        PtrsList<__ChangeRefItem>& changes) {
  _GET_ARCHIVE_INFO partInfo{};
  if (write && ReadChild(handle, &partInfo))
    AddChangeRef(changes, *made->GetDisk(), made, diskInfo, partInfo);
  CArchive* child = nullptr;
  JRV_STATUS rc = LoadArchive(arc, handle, write ? 1 : 0, &child);
  if (rc != JRV_OK || !child) return rc;
  rc = made->ArcRestore(child, ArcRestoreOptions{.throughLibrary = false, .fixWindows = false}, low,
                        high);
  child->Close(1);
  return rc;
}

// One partition grown in place to `size` sectors, as the engine resizes
// a partition the user asked to: under the disk's restart record, the
// partition's entry out of the table while its volume grows, so that a
// cut anywhere in the growth is carried to its end by the next start. A
// resize without the record grew the entry first and the volume after
// it, and a cut in between left an entry over a volume without its end
// (NTFS without its backup boot sector, FAT's boot sector unlike its
// copy) that only running the whole restore again put right.
JRV_STATUS GrowInPlace(CDisk& disk, CPartition* part, uint64_t size) {
  _MOVE_PARTITION_INFO grow{};
  grow.flags = MOVE_RESIZE;
  grow.newStart = part->GetStart();
  grow.newSize = size;
  grow.handle = HandleOf(part);
  return reshape::Move(&disk, &grow, MoveOptions{});
}

// Lets every partition that can grow take the free block behind it. A
// growth that fails leaves its partition restored at its archived size
// (or, cut, to the next start): the restore's result does not depend on it.
void GrowIntoFreeSpace(CDisk& disk, CPartition* kept) {
  const BackupKistBootQuery both{.checkNeighbours = true, .askComputer = true};
  for (CPartition* p = disk.GetFirstNotFreePartitionEx(); p;
       p = disk.GetNextNotFreePartitionEx(p)) {
    if (!p->IsResizeEnable()) continue;
    if (kept && (p == kept || p->IsBackupKist() || p->IsBackupKistBoot(both))) continue;
    CPartition* next = p->GetNextPartition();
    if (!next || !next->IsFreeSpace()) continue;
    if (const JRV_STATUS rc = GrowInPlace(disk, p, next->GetEnd() - p->GetStart() + 1))
      logprintf("The restored partition at %llu of disk %u did not grow (0x%08X).\n",
                static_cast<unsigned long long>(p->GetStart()), disk.GetDiskNumber(), rc);
  }
}

}  // namespace

namespace diskrestore {

JRV_STATUS ListArchivedPartitions(CArchive* disk, std::vector<ArchivedPartition>* out) {
  ChildTable children;
  if (GetArchivePartitions(disk, &children.handles, &children.count) != JRV_OK)
    return JRV_E_INVALID_ARCHIVE;
  out->clear();
  for (uint32_t i = 0; i < children.count; ++i) {
    _GET_ARCHIVE_INFO info{};
    if (!ReadChild(children.handles[i], &info)) continue;
    const uint64_t state = info.source.part.stateFlags;
    if ((state & PINFO_PRIMARY) && (state & PINFO_EXTENDED)) continue;
    out->push_back({children.handles[i], info.source.part.NewStart, info.source.part.Size,
                    (state & PINFO_PRIMARY) != 0, DetailsOf(children.handles[i]).ebr});
  }
  return JRV_OK;
}

std::optional<Range> ArchivedExtended(CArchive* disk) {
  ChildTable children;
  if (GetArchivePartitions(disk, &children.handles, &children.count) != JRV_OK) return std::nullopt;
  for (uint32_t i = 0; i < children.count; ++i) {
    CArchive* child = CArchive::FromHandle(children.handles[i]);
    _GET_ARCHIVE_INFO info{};
    if (child && child->IsArcExtended(1) && child->GetInfo2(&info) == JRV_OK)
      return Range{info.source.part.NewStart, info.source.part.Size};
  }
  return std::nullopt;
}

JRV_STATUS PlanArchiveFit(CDisk& disk, CArchive* arc, const DiskRoom& room, bool spread,
                          FitPlan* out) {
  _GET_ARCHIVE_INFO info{};
  if (JRV_STATUS rc = arc->GetInfo(&info, 1)) return rc;
  if (uint64_t{info.source.disk.size} == 0) return JRV_E_INVALID_ARCHIVE;
  if (info.source.disk.bytesPerSector != disk.GetSectorSize()) return JRV_E_BAD_SECTOR_SIZE;
  std::vector<ArchivedPartition> parts;
  if (JRV_STATUS rc = ListArchivedPartitions(arc, &parts)) return rc;
  return PlanFit(parts, room, spread, out, ArchivedExtended(arc));
}

}  // namespace diskrestore

JRV_STATUS CDisk::ArcRestoreDisk(CArchive* arc, int spread) {
  if (!arc) return JRV_E_BAD_PARAMETER;
  _GET_ARCHIVE_INFO diskInfo{};
  if (JRV_STATUS rc = arc->GetInfo(&diskInfo, 1)) return rc;
  const bool write = IsWriteEnable() != 0;
  stub1PutStatPercentLimits(0.0f, 0.0f);

  const uint32_t archivedId = diskInfo.source.disk.mbrSignature;
  const uint32_t keepId =
      write && archivedId && IsMbrIDUnique(archivedId, 1) ? archivedId : GetMbrID();
  diskrestore::DiskRoom room;
  room.firstUsable = GetFirstUsableSector();
  room.lastUsable = GetLastUsableSector();
  room.alignment = std::max<uint64_t>({GetCylinderSize(), 2048 * 512 / GetSectorSize(), 1});
  const _DISK_INFO& archivedDisk = diskInfo.source.disk;
  room.source.mib = std::max<uint64_t>(2048 * 512 / GetSectorSize(), 1);
  room.source.track = archivedDisk.sectorsPerTrack;
  room.source.cylinder = uint64_t{archivedDisk.sectorsPerTrack} * archivedDisk.heads;
  CPartition* kept = Setting(LF_BK_AS_USUAL_VOLUME) ? nullptr : GetBkPart();
  if (kept) {
    uint64_t end = kept->GetEnd();
    if (CPartition* boot = GetBkBootPart(true)) end = std::max(end, boot->GetEnd());
    room.kept = diskrestore::Range{kept->GetStart(), end - kept->GetStart() + 1};
  }
  diskrestore::FitPlan plan;
  if (JRV_STATUS rc = diskrestore::PlanArchiveFit(*this, arc, room, spread != 0, &plan)) return rc;

  PtrsList<__ChangeRefItem> changes;
  const float share = plan.parts.empty() ? 0.0f : 100.0f / static_cast<float>(plan.parts.size());
  float pos = 0.0f;
  uint32_t restored = 0;
  JRV_STATUS rc = JRV_OK;
  ArchivedPlacer atArchived(*this, kept, plan.extended);
  SpreadPlacer spreading(*this);
  for (size_t i = 0; i < plan.parts.size() && rc == JRV_OK; ++i) {
    const diskrestore::PlannedPartition& p = plan.parts[i];
    if (SyncCheckBreak()) {
      rc = JRV_E_BROKEN_BY_USER;
      break;
    }
    stub1PutStatPercentLimits(pos, pos);
    const ChildDetails details = DetailsOf(p.archived.child);
    CPartition* made = nullptr;
    if (plan.spread)
      rc = p.archived.primary
               ? spreading.Primary(p, details.type, &made)
               : spreading.Logical(p, details.type, i + 1 == plan.parts.size(), &made);
    else
      rc = p.archived.primary ? atArchived.Primary(p, details.type, &made)
                              : atArchived.Logical(p, details.type, &made);
    if (rc == JRV_OK && !made) rc = JRV_E_NO_FREE_SPACE;
    // A logical back at its archived start keeps its boot record where the
    // archive had it; the commit checks the place still fits.
    if (rc == JRV_OK && !plan.spread && !p.archived.primary && made->GetStart() == p.archived.start)
      made->SetEPRSector(details.ebr);
    // A spread logical's boot record keeps the distance it had in front.
    if (rc == JRV_OK && plan.spread && !p.archived.primary) made->SetEPRSector(p.ebr);
    if (rc == JRV_OK && IsGPT()) {
      made->SetVolumeTypeGUID(&details.typeGuid);
      if (std::memcmp(GetDiskGUID(), diskInfo.source.disk.styleInfo, sizeof(_GUID)) == 0)
        made->SetVolumeGUID(&details.volumeGuid);
    }
    // The partition's entry reaches the disk only once its data is whole:
    // the restore writes through the model's place of it, and an entry
    // committed first would name half-restored data if the restore were
    // cut (the disk's restore mark then says the disk is unfinished).
    if (rc == JRV_OK)
      rc = RestoreChild(arc, p.archived.child, made, write, pos, pos + share, diskInfo, changes);
    if (rc == JRV_OK) rc = KeepArchivedType(*this, made, details.type);
    if (rc == JRV_OK) rc = CTableCommit(*this).Commit();
    if (rc == JRV_OK) ++restored;
    pos += share;
  }
  stub1PutStatPercentLimits(100.0f, 100.0f);
  if (rc == JRV_OK && (plan.spread || plan.growOnly)) GrowIntoFreeSpace(*this, kept);

  if (write && rc != JRV_E_RESTART_NEEDED && restored > 0) {
    SetMbrID(keepId, 0);
    Reg_Correct_DiskRst(this, changes, archivedId);
    const _RESTORE_INFO* restore = arc->GetRestoreInfo();
    const bool adapt = (restore && (uint32_t{restore->flags} & RESTORE_ADAPT_WINDOWS)) ||
                       Setting(LF_UNIVERSAL_RESTORE);
    if (GetStubMan() && adapt) {
      const JRV_STATUS adapted = MakeP2Changes(1, nullptr, nullptr, nullptr);
      if (rc == JRV_OK) rc = adapted;
    }
  }
  return rc;
}
