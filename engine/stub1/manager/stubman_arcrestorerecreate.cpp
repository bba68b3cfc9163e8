// SPDX-License-Identifier: GPL-2.0-or-later
// The restore of a partition archive onto a basic disk: in place over a
// partition of exactly the archived size, else by re-creating the
// partition. Each deletion and creation is committed at once, so the
// layout on the disk always matches the model between the steps; with
// writing off the commits change only the step's model.
//
// What must hold: nothing is deleted before the archive's information
// has been read and the place checked (sector size, room, the partition
// that holds the archive file); a place that cannot take the archive is
// refused while the disk is still as it was.
#include <algorithm>

#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/fdisk/volumerwblock.h"
#include "engine/base/globallogs.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/manager/restoreplan.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/reshapelink.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/model/winrecordslink.h"
#include "engine/stub1/services/enginesettings.h"
#include "mirel/settings/layout.h"
#include "prim/guid.h"

namespace restoreplan {
namespace {

// The Windows boot records that named a deleted partition, to be put
// right after the deletion unless the new partition keeps its identity.
struct RegCorrection {
  bool needed = false;
  CComputer* computer = nullptr;
  uint32_t mbrId = 0;
  uint64_t startBytes = 0;
  BootEntryRef ref = BootEntryRef::ByOffset;
  _GUID diskGuid{};
  _GUID volumeGuid{};
};

const t_Layout* Layout() { return EngineSettings::GetLayout(); }

bool KeepPrimariesVisible() {
  const t_Layout* layout = Layout();
  return !layout || layout->doNotHideTargetPrimaries != 0;
}

bool AutoRestoreLogical() {
  const t_Layout* layout = Layout();
  return layout && layout->flag(LF_AUTO_RESTORE_LOGICAL);
}

bool ArchivedPrimary(const PartRestorePlan& plan) {
  return (uint64_t{plan.record.source.part.stateFlags} & PINFO_PRIMARY) != 0;
}

RegCorrection TakeCorrection(const PartRestorePlan& plan, CPartition* deleted) {
  RegCorrection c;
  if (!CBaseObj::IsWriteEnable()) return c;
  CPartition* named = deleted->GetRegCorrectPartOnDelete();
  CDisk* disk = named ? named->GetDisk() : nullptr;
  if (!disk) return c;
  const _PARTITION_INFO& archived = plan.record.source.part;
  c.computer = named->GetComputer();
  c.mbrId = disk->GetMbrID();
  c.startBytes = named->GetStart() * named->GetSectorSize();
  c.ref = winrecords::StoresByGuid(disk) ? BootEntryRef::ByGuid : BootEntryRef::ByOffset;
  if (c.ref == BootEntryRef::ByGuid) {
    c.diskGuid = *disk->GetDiskGUID();
    c.volumeGuid = *named->GetVolumeGUID();
    c.needed = prim::IsEmptyGUID(&archived.diskGuid) ||
               !prim::AreGUIDsEqual(&archived.diskGuid, &c.diskGuid) ||
               !prim::AreGUIDsEqual(&archived.partGuid, &c.volumeGuid);
  } else {
    const uint32_t archivedMbr = archived.partId.mbrId;
    c.needed =
        archivedMbr == 0 || archivedMbr != c.mbrId || named->GetStart() != plan.RequestedStart();
  }
  return c;
}

void ApplyCorrection(const RegCorrection& c) {
  if (!c.needed || !CBaseObj::IsWriteEnable()) return;
  const bool byGuid = c.ref == BootEntryRef::ByGuid;
  winrecords::AfterDelete(c.computer, c.mbrId, c.startBytes, c.ref, byGuid ? &c.diskGuid : nullptr,
                          byGuid ? &c.volumeGuid : nullptr);
}

JRV_STATUS Delete(CDisk* disk, CPartition* part) {
  DeleteOptions options;
  options.prepare = true;
  const JRV_STATUS rc = disk->DeletePartition(part, options);
  if (rc != JRV_OK) JrvError(rc, __FILE__, __LINE__);
  return rc;
}

void Commit(CDisk* disk) { (void)CTableCommit(*disk).Commit(); }

// The object at `sector`, or at the next cylinder start when that is
// nothing or the extended partition itself.
CPartition* PlaceAt(CDisk* disk, uint64_t sector) {
  CPartition* at = disk->GetPartByAddress(sector);
  if (!at || at->IsExtended()) at = disk->GetPartByAddress(disk->GetNextCylinderStart(sector));
  return at;
}

bool Overlaps(CPartition* part, uint64_t first, uint64_t last) {
  return part->GetEnd() >= first && part->GetStart() <= last;
}

CPartition* FirstOverlapping(CDisk* disk, uint64_t first, uint64_t last) {
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
       p = disk->GetNextNotFreePartitionEx(p))
    if (Overlaps(p, first, last)) return p;
  return nullptr;
}

bool HolderRefusal(const PartRestorePlan& plan, CPartition* part, JRV_STATUS* rc) {
  if (!plan.holder || part != plan.holder) return false;
  *rc = part->IsBackupKist() ? JRV_E_BK_CROSSLINK : JRV_E_RESTORE_TO_ITSELF;
  return true;
}

// ---- Step 1: clearing the place --------------------------------------------

void FillArchivedRange(PartRestorePlan& plan) {
  if (plan.RequestedStart() != 0 && plan.RequestedSize() != 0) return;
  _GET_ARCHIVE_INFO again{};
  if (plan.archive->GetInfo2(&again) != JRV_OK) return;
  if (plan.RequestedStart() == 0) plan.stored->start = uint64_t{again.source.part.NewStart};
  if (plan.RequestedSize() == 0) plan.stored->size = uint64_t{again.source.part.Size};
}

// A restore as is: everything in the archived range goes, one partition
// at a time (a deletion can merge free blocks and shift the list).
JRV_STATUS ClearArchivedRange(PartRestorePlan& plan) {
  FillArchivedRange(plan);
  const uint64_t first = plan.RequestedStart();
  const uint64_t size = plan.RequestedSize();
  if (size == 0 || first + size - 1 <= first) return JRV_OK;
  const uint64_t last = first + size - 1;
  // The holder of the archive file is looked for before anything goes:
  // a refused restore leaves the disk as it was.
  for (CPartition* p = plan.disk->GetFirstNotFreePartitionEx(); p;
       p = plan.disk->GetNextNotFreePartitionEx(p)) {
    JRV_STATUS rc = JRV_OK;
    if (Overlaps(p, first, last) && HolderRefusal(plan, p, &rc)) return rc;
  }
  bool deleted = false;
  while (CPartition* hit = FirstOverlapping(plan.disk, first, last)) {
    const RegCorrection correction = TakeCorrection(plan, hit);
    if (const JRV_STATUS rc = Delete(plan.disk, hit); rc != JRV_OK) return rc;
    deleted = true;
    ApplyCorrection(correction);
  }
  CExtendedPartition* extended = plan.disk->ValidExtended();
  if (extended && extended->IsEmpty()) {
    if (Delete(plan.disk, extended) == JRV_OK) deleted = true;
  }
  if (!deleted) {
    plan.place = plan.target;
    return JRV_OK;
  }
  Commit(plan.disk);
  plan.place = PlaceAt(plan.disk, first + size / 2);
  return plan.place ? JRV_OK : JRV_E_BAD_PARTITION_ID;
}

// An existing partition is deleted and re-created in its room.
JRV_STATUS ClearTarget(PartRestorePlan& plan) {
  CPartition* target = plan.target;
  _PARTITION_INFO info{};
  const uint64_t room =
      target->GetInfo(&info) == JRV_OK ? uint64_t{info.maxSize} : target->GetSize();
  if (room < plan.minimal) return JRV_E_NO_FREE_SPACE;
  ReplacedPartition saved;
  saved.replaced = true;
  saved.hidden = target->IsHidden();
  saved.bootable = target->IsBootable();
  saved.letter = target->GetLetter();
  saved.start = target->GetStart();
  const RegCorrection correction = TakeCorrection(plan, target);
  if (const JRV_STATUS rc = Delete(plan.disk, target); rc != JRV_OK) return rc;
  plan.target = nullptr;
  Commit(plan.disk);
  ApplyCorrection(correction);
  plan.replaced = saved;
  plan.place = PlaceAt(plan.disk, saved.start);
  return plan.place ? JRV_OK : JRV_E_BAD_PARTITION_ID;
}

// ---- Step 2: sizing ---------------------------------------------------------

void Size(PartRestorePlan& plan) {
  const uint64_t room = plan.place->GetVolumeSize();
  const uint64_t requested = plan.RequestedSize();
  if (!(requested != 0 && room >= requested) && !plan.asIs && room < plan.needed)
    plan.stored->size = room;
  const uint64_t size = plan.RequestedSize();
  if (plan.rwBlocks && size != 0 && size < plan.needed && size >= plan.minimal &&
      room < plan.needed) {
    plan.needed = size;
    plan.useLibrary = true;
  }
  if (plan.rwBlocks && (plan.Flags() & RESTORE_RESIZE)) {
    plan.useLibrary = true;
    plan.fileCopy = true;
    // The file copy formats the partition it is given: that is made the
    // size asked for (within the place, step 5), which the files fit when
    // it is not below the least size.
    if (size != 0 && size >= plan.minimal) plan.needed = size;
  }
}

// ---- Step 3: room inside the extended partition ----------------------------

bool NotFreeStartsBetween(CDisk* disk, uint64_t low, uint64_t high) {
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
       p = disk->GetNextNotFreePartitionEx(p))
    if (!p->IsExtended() && p->GetStart() > low && p->GetStart() < high) return true;
  return false;
}

// Where the extended partition's boot record goes in front of a logical
// partition starting at `s`.
uint64_t BootRecordPosition(PartRestorePlan& plan, uint64_t s) {
  CDisk* disk = plan.disk;
  if (!plan.asIs) return disk->CorrectExtendedStart(s);
  uint64_t p = disk->SetEPRPosition(plan.place->GetStart(), s, 2);
  if (p != 0) return p;
  p = disk->CorrectExtendedStart(s);
  if (s - p != disk->GetTrackSize() && s >= 2049) p = s - 2048;
  return p;
}

bool UnusableBeside(PartRestorePlan& plan, CExtendedPartition* ext, uint64_t s, uint64_t z) {
  const uint64_t es = ext->GetStart(), ee = ext->GetEnd(), end = s + z - 1;
  if (end >= es && ee < s && NotFreeStartsBetween(plan.disk, ee, s)) return true;
  if (end < es && NotFreeStartsBetween(plan.disk, end, es)) return true;
  return plan.place->GetNextPartition() != ext && plan.place->GetPrevPartition() != ext;
}

JRV_STATUS GrowExtended(PartRestorePlan& plan, CExtendedPartition* ext, uint64_t s, uint64_t z,
                        uint64_t p) {
  const uint64_t es = ext->GetStart(), ee = ext->GetEnd(), end = s + z - 1;
  if (plan.asIs && UnusableBeside(plan, ext, s, z)) {
    plan.place = nullptr;
    return JRV_OK;
  }
  if (s >= ee || end >= ee) {
    const JRV_STATUS rc = plan.asIs ? ext->SetEnd(end, 1) : ext->ResizeExtended(s + z - es, es, 0);
    if (rc == JRV_OK) plan.place = ext->GetLastPartition();
    return rc;
  }
  if (end < es || s < es) {
    const JRV_STATUS rc = plan.asIs ? ext->SetStart(p, 1) : ext->ResizeExtended(ee - p + 1, p, 0);
    if (rc == JRV_OK) plan.place = ext->GetFirstFreeSpace();
    return rc;
  }
  return JRV_OK;
}

JRV_STATUS MakeLogicalRoom(PartRestorePlan& plan) {
  const bool logical =
      plan.place->IsPrimary() && (AutoRestoreLogical() || (plan.asIs && !ArchivedPrimary(plan)));
  if (!logical) return JRV_OK;
  const uint64_t s = plan.asIs ? plan.RequestedStart() : plan.place->GetStart();
  uint64_t z = std::min(std::max(plan.needed, plan.RequestedSize()), plan.place->GetSize());
  if (z == 0) z = plan.place->GetSize();
  const uint64_t p = BootRecordPosition(plan, s);
  if (CExtendedPartition* ext = plan.disk->ValidExtended()) return GrowExtended(plan, ext, s, z, p);
  const uint64_t size = s + z - p;
  CPartition* made = nullptr;
  if (plan.disk->CreatePartition1(plan.disk->GetExtendedType(p, size), p, size, &made, 0) !=
      JRV_OK) {
    plan.place = nullptr;
    return JRV_OK;
  }
  CExtendedPartition* ext = plan.disk->ValidExtended();
  plan.place = ext ? ext->GetFirstFreeSpace() : nullptr;
  return JRV_OK;
}

// ---- Step 4: a primary partition out of the extended partition -------------

JRV_STATUS MoveOutOfExtended(PartRestorePlan& plan) {
  CExtendedPartition* ext = plan.disk->ValidExtended();
  if (!ext) {
    plan.place = nullptr;
    return JRV_OK;
  }
  const uint64_t start = plan.RequestedStart(), size = plan.RequestedSize();
  JRV_STATUS rc = JRV_OK;
  if (plan.place == ext->GetFirstPartition()) {
    uint64_t newStart = start + size;
    CPartition* next = plan.place->GetNextPartition();
    if (next && next != ext) {
      const uint64_t cylinder = plan.disk->GetNextCylinderStart(start + size - 1);
      if (cylinder < next->GetStart()) newStart = cylinder;
    }
    rc = ext->SetStart(newStart, 1);
    plan.place = rc == JRV_OK ? ext->GetPrevPartition() : nullptr;
  } else if (plan.place == ext->GetLastPartition()) {
    rc = ext->SetEnd(start - 1, 1);
    plan.place = rc == JRV_OK ? ext->GetNextPartition() : nullptr;
  } else {
    plan.place = nullptr;
  }
  return rc;
}

// ---- Step 5: the start of the new partition -------------------------------

// Without a requested start, a partition made again over the one it
// replaces starts where that one started: the free block its deletion
// leaves can reach back over a gap before it, and the start it had is
// already on the grid its disk was laid out on.
uint64_t FirstChoice(const PartRestorePlan& plan) {
  const uint64_t requested = plan.RequestedStart();
  if (requested != 0 && requested + plan.needed - 1 <= plan.placeEnd)
    return plan.place->CorrectNewStart(requested, 0);
  const uint64_t kept = plan.replaced.start;
  if (plan.replaced.replaced && kept >= plan.place->GetStart() && kept <= plan.placeEnd)
    return kept;
  return plan.place->CorrectNewStart(plan.place->GetStart(), 0);
}

uint64_t NewStart(PartRestorePlan& plan) {
  const uint64_t requested = plan.RequestedStart();
  plan.placeEnd = plan.place->GetEnd();
  if (plan.asIs) return requested;
  uint64_t start = FirstChoice(plan);
  if (start > plan.placeEnd) return start;
  if (plan.useLibrary && start + plan.needed - 1 > plan.placeEnd)
    plan.needed = plan.placeEnd - start + 1;
  if (start + plan.needed - 1 > plan.placeEnd && plan.needed - 1 < plan.placeEnd)
    start = plan.placeEnd - plan.needed + 1;
  return start;
}

// ---- Step 6: creation -------------------------------------------------------

void TakeLookOfArchived(PartRestorePlan& plan) {
  CPartition* made = plan.made;
  const _PARTITION_INFO& archived = plan.record.source.part;
  if (uint64_t{archived.stateFlags} & PINFO_HIDDEN) made->HidePartition();
  if (made->IsPrimary() && !made->IsExtended() && !KeepPrimariesVisible()) made->HidePartition();
  if (plan.replaced.replaced) {
    if (plan.replaced.hidden)
      made->HidePartition();
    else
      made->UnHidePartition();
    if (plan.replaced.bootable) made->MakeBootable(0);
  }
  if (plan.disk->IsGPT()) {
    made->SetVolumeTypeGUID(&archived.PartGptType);
    if (prim::AreGUIDsEqual(plan.disk->GetDiskGUID(), &archived.diskGuid) &&
        made->IsGUIDUnique(&archived.partGuid, 1))
      made->SetVolumeGUID(&archived.partGuid);
  }
}

JRV_STATUS Create(PartRestorePlan& plan, uint64_t start) {
  JRV_STATUS rc = plan.disk->CreatePartition1(plan.type, start, plan.needed, &plan.made, 1);
  if (rc != JRV_OK) return rc;
  TakeLookOfArchived(plan);
  return CTableCommit(*plan.disk).Commit();
}

// ---- Step 7: the data, then the requested size and start -------------------

JRV_STATUS MoveToRequested(PartRestorePlan& plan) {
  CPartition* made = plan.made;
  const uint64_t start = plan.RequestedStart(), size = plan.RequestedSize();
  uint64_t to = made->GetStart();
  if (plan.placeEnd != 0 && start != 0 && made->GetStart() != made->CorrectNewStart(start, 0)) {
    if (start + size - 1 <= plan.placeEnd)
      to = start;
    else if (made->GetStart() + size - 1 <= plan.placeEnd)
      to = plan.placeEnd - size + 1;
  }
  _MOVE_PARTITION_INFO move{};
  move.flags = MOVE_RESIZE;
  move.newStart = to;
  move.newSize = size;
  move.handle = HandleOf(made);
  MoveOptions options;
  options.dropSmallShift = true;
  options.correctRegistry = true;
  return reshape::Move(plan.disk, &move, options);
}

JRV_STATUS RestoreData(PartRestorePlan& plan) {
  ArcRestoreOptions options;
  options.fixWindows = true;
  if (plan.useLibrary) {
    options.throughLibrary = true;
    options.libraryCopy =
        plan.fileCopy ? ArcLibraryCopy::fileByFile : ArcLibraryCopy::wholeFileSystem;
    return plan.made->ArcRestore(plan.archive, options, 0.0f, 100.0f);
  }
  const JRV_STATUS rc = plan.made->ArcRestore(plan.archive, options, 0.0f, 100.0f);
  if (rc != JRV_OK) return rc;
  const uint64_t size = plan.RequestedSize();
  if (size == 0 || size == plan.made->GetSize() || plan.made->IsExtended() ||
      plan.made->IsDynamic())
    return JRV_OK;
  return MoveToRequested(plan);
}

// ---- The steps in order -----------------------------------------------------

// Before anything on the disk goes: the archive file opens (its
// information may come from the archive list while the file itself has
// gone or been cut short) and its sectors are the disk's.
JRV_STATUS CheckFit(const PartRestorePlan& plan) {
  const uint32_t archived = plan.record.source.part.sectorSize;
  if (archived != 0 && archived != plan.target->GetSectorSize()) return JRV_E_BAD_SECTOR_SIZE;
  const JRV_STATUS rc = plan.archive->Open(1, 1);
  if (rc != JRV_OK) return rc;
  // Its block map read as well, where the file can be read out of order.
  JRV_STATUS readable = JRV_OK;
  if (plan.rwBlocks && plan.archive->IsArcPart(1)) {
    FDISK::CVolumeRWBlock* block = nullptr;
    readable = plan.archive->CreateRWBlock(&block);
    if (block) {
      block->Destroy();
    } else if (readable == JRV_OK) {
      readable = JRV_E_READ_FILE;
    }
  }
  plan.archive->Close(0);
  return readable;
}

JRV_STATUS Recreate(PartRestorePlan& plan) {
  JRV_STATUS rc = CheckFit(plan);
  if (rc != JRV_OK) return rc;
  plan.place = plan.target;
  if (plan.target->IsFreeSpace() && !plan.asIs) {
    // a free block is the place as it stands
  } else {
    rc = plan.asIs ? ClearArchivedRange(plan) : ClearTarget(plan);
    if (rc != JRV_OK) return rc;
  }
  Size(plan);
  if (plan.place->IsPrimary() || !plan.asIs || !ArchivedPrimary(plan)) {
    rc = MakeLogicalRoom(plan);
  } else {
    rc = MoveOutOfExtended(plan);
  }
  if (rc != JRV_OK) return rc;
  if (!plan.place) return JRV_E_BAD_PARTITION_ID;
  const uint64_t start = NewStart(plan);
  // A partition that would not hold the archived volume is not made.
  if (start + plan.needed - 1 > plan.placeEnd) return JRV_E_NO_FREE_SPACE;
  // Nor one the archived file system cannot be shrunk into: the place
  // lost sectors to the grid after the room was checked.
  if (plan.needed < plan.minimal) return JRV_E_NO_FREE_SPACE;
  rc = Create(plan, start);
  if (rc != JRV_OK) return rc;
  return RestoreData(plan);
}

void Close(PartRestorePlan& plan, JRV_STATUS rc) {
  if (rc == JRV_OK && plan.asIs && plan.made && !plan.made->IsPrimary()) {
    CExtendedPartition* ext = plan.disk->ValidExtended();
    if (ext && !ext->IsEmpty()) (void)ext->ResizeExtended(0, 0, 6);
  }
  plan.disk->BootIni_SetCorrect(1);
  if (plan.made) (void)plan.made->Mount(plan.replaced.replaced ? plan.replaced.letter : 0, 0, 1, 0);
  if (rc == JRV_OK && plan.caller && plan.made) plan.caller->restoredHandle = HandleOf(plan.made);
}

bool RestoresInPlace(const PartRestorePlan& plan) {
  if (!plan.haveStored || (plan.Flags() & RESTORE_NEVER_IN_PLACE)) return false;
  CPartition* target = plan.target;
  if (target->IsFreeSpace() || target->GetVolumeSize() != plan.needed) return false;
  const uint64_t start = plan.RequestedStart();
  return start == 0 || target->GetStart() == start;
}

JRV_STATUS InPlace(PartRestorePlan& plan) {
  JRV_STATUS rc = JRV_OK;
  if (plan.target->IsProtectedByBitlocker() &&
      !IsRestoreOverBDEVolumePossible(plan.target, plan.archive)) {
    rc = JRV_E_RESTORE_OVER_BITLOCKER;
  } else {
    ArcRestoreOptions options;
    options.fixWindows = true;
    rc = plan.target->ArcRestore(plan.archive, options, 0.0f, 100.0f);
  }
  if (plan.caller) plan.caller->restoredHandle = HandleOf(plan.target);
  if (rc == JRV_OK) rc = CTableCommit(*plan.disk).Commit();
  plan.disk->BootIni_SetCorrect(1);
  return rc;
}

}  // namespace

void SetValues(PartRestorePlan& plan) {
  const _PARTITION_INFO& archived = plan.record.source.part;
  plan.needed = archived.Size;
  plan.minimal = plan.archive->IsOneToOne() ? plan.needed : uint64_t{archived.minSize};
  plan.minimal = std::min(plan.minimal, plan.needed);
  // LDM and protective types have no meaning on the disk they come to:
  // the volume is made a plain one there.
  constexpr uint8_t kLdm = 0x42, kProtective = 0xEE, kPlain = 0x04;
  plan.type = archived.PartMbrType;
  CDisk* disk = plan.disk;
  if ((plan.type == kLdm && (disk->IsMBR() || (disk->IsGPT() && disk->IsRetained()))) ||
      (plan.type == kProtective && disk->IsMBR() && disk->IsEmpty()))
    plan.type = kPlain;
  plan.rwBlocks = !plan.archive->UseNoRWBlockAllowFile();
}

JRV_STATUS IntoDynamicVolume(PartRestorePlan& plan) {
  CPartition* target = plan.target;
  JRV_STATUS rc = JRV_OK;
  ArcRestoreOptions options;
  options.fixWindows = true;
  if (target->IsFreeSpace()) {
    rc = JRV_E_INCOMPATIBLE_DATA;
  } else if (target->GetVolumeSize() >= plan.needed) {
    rc = target->ArcRestore(plan.archive, options, 0.0f, 100.0f);
  } else if (plan.rwBlocks && target->GetVolumeSize() > plan.minimal) {
    options.throughLibrary = true;
    options.libraryCopy = (plan.Flags() & RESTORE_RESIZE) ? ArcLibraryCopy::fileByFile
                                                          : ArcLibraryCopy::wholeFileSystem;
    rc = target->ArcRestore(plan.archive, options, 0.0f, 100.0f);
  } else {
    rc = JRV_E_NO_FREE_SPACE;
  }
  if (plan.caller) plan.caller->restoredHandle = HandleOf(target);
  return rc;
}

// A blank disk gets its identifier before anything is placed on it. That
// writes its table, and the model makes the disk's free blocks anew: a
// free block named as the target is found again by its place, not used
// after it is gone.
JRV_STATUS FixBlankDiskId(PartRestorePlan& plan) {
  const bool freeTarget = plan.target->IsFreeSpace();
  const uint64_t start = plan.target->GetStart();
  plan.disk->FixEmptyMbrID(0);
  if (!freeTarget) return JRV_OK;
  plan.target = plan.disk->GetPartByAddress(start);
  return plan.target ? JRV_OK : JRV_E_BAD_PARAMETER;
}

JRV_STATUS IntoBasicDisk(PartRestorePlan& plan, JRV_STATUS earlier) {
  if (CBaseObj::IsWriteEnable()) {
    if (const JRV_STATUS rc = FixBlankDiskId(plan); rc != JRV_OK) return rc;
  }
  if (earlier == JRV_OK && RestoresInPlace(plan)) return InPlace(plan);
  JRV_STATUS rc = earlier;
  if (rc == JRV_OK) rc = Recreate(plan);
  Close(plan, rc);
  return rc;
}

}  // namespace restoreplan
