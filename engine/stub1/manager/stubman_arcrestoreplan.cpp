// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the restore planning, which decides where and how an archive
// is restored into the disk model and then restores it. With writing off
// (a recorded step, a check) every change stays in the step's model; with
// writing on the same call changes the real disks.
//
// Built so far: the entry checks, and for a partition target on a basic
// disk the restore in place (an existing partition of exactly the
// archived volume size), and a disk target (the disk's own archive
// restore). The other ways answer "not implemented" and
// change nothing: the restore as is, a compound archive,
// the restore onto the archive's own volume, a dynamic volume, and the
// re-creation of the partition (clearing the place, sizing, logical
// placement, creation, restore and move).
#include <cstddef>

#include "engine/api/actblocks_backup.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/tablecommit.h"

namespace {

static_assert(offsetof(_GET_ARCHIVE_INFO, source.part.Size) == 429);
static_assert(offsetof(_GET_ARCHIVE_INFO, source.part.minSize) == 445);

// The sizes the planning works with, from the archive's information.
struct PlanSizes {
  uint64_t needed = 0;   // the archived partition size
  uint64_t minimal = 0;  // what the archived file system can be shrunk to
};

PlanSizes SizesOf(CArchive* archive, const _GET_ARCHIVE_INFO& record) {
  PlanSizes sizes;
  sizes.needed = record.source.part.Size;
  sizes.minimal = archive->IsOneToOne() ? sizes.needed : uint64_t{record.source.part.minSize};
  if (sizes.minimal > sizes.needed) sizes.minimal = sizes.needed;
  return sizes;
}

// An existing partition of exactly the archived volume size, at the
// requested start when one is asked, takes the archive where it stands.
bool RestoresInPlace(CPartition* target, const _RESTORE_INFO* stored, const PlanSizes& sizes) {
  if (!stored || (uint32_t{stored->flags} & RESTORE_NEVER_IN_PLACE)) return false;
  if (target->IsFreeSpace() || target->GetVolumeSize() != sizes.needed) return false;
  const uint64_t start = stored->start;
  return start == 0 || target->GetStart() == start;
}

}  // namespace

JRV_STATUS CStubMan::ArcRestore(CBaseObj* target, CArchive* archive, _RESTORE_INFO* info,
                                RestoreQuestions /*questions*/) {
  if (!CArchive::Valid(archive) || (target && !target->Valid())) return JRV_E_BAD_PARAMETER;
  const bool compound = archive->IsArcComplex(1);
  const _RESTORE_INFO* stored = archive->GetRestoreInfo();
  // The restore as is (finding the archived disk and partition, asking
  // questions 279 and 280) goes here once it is built.
  if (!compound && stored && (uint32_t{stored->flags} & RESTORE_AS_IS))
    return JRV_E_NOT_IMPLEMENTED;
  if (!compound && !target) return JRV_E_BAD_OBJECT_TYPE;
  // An archive read from a pipe can be read once only: a recorded step
  // plans nothing and names the target as the restored partition.
  if (!CBaseObj::IsWriteEnable() && archive->UseNoAccessFile()) {
    if (info && target && target->IsPartObj()) info->restoredHandle = HandleOf(target);
    return JRV_OK;
  }
  const uint32_t type = compound ? OBJ_TYPE_COMPUTER : target->GetObjType();
  if (const JRV_STATUS rc = archive->CheckType(type); rc != JRV_OK) return rc;
  // The compound restore (every member onto its own place) goes here once
  // it is built.
  if (type == OBJ_TYPE_COMPUTER) return JRV_E_NOT_IMPLEMENTED;
  if (type == OBJ_TYPE_DISK)
    return ArcRestoreToDisk(target->IsDiskObj() ? static_cast<CDisk*>(target) : nullptr, archive);
  CPartition* part = CPartition::FromObject(target);
  if (!part) return JRV_E_BAD_OBJECT_TYPE;
  return ArcRestoreToPartition(part, archive, info);
}

JRV_STATUS CStubMan::ArcRestoreToDisk(CDisk* disk, CArchive* archive) {
  if (!disk) return JRV_E_BAD_OBJECT_TYPE;
  // The check that the disk does not hold the archive file itself goes
  // here once it is built: a disk archive restored over its own file
  // would read what it has just overwritten.
  const JRV_STATUS rc = disk->ArcRestore(archive, 0.0f, 100.0f);
  disk->BootIni_SetCorrect(1);
  return rc;
}

JRV_STATUS CStubMan::ArcRestoreToPartition(CPartition* target, CArchive* archive,
                                           _RESTORE_INFO* info) {
  CDisk* disk = target->GetDisk();
  if (!disk) return JRV_E_BAD_PARAMETER;
  // The check whether the target holds the archive file itself (and the
  // restore onto the archive's own volume) goes here once it is built.
  _GET_ARCHIVE_INFO record{};
  JRV_STATUS rc = archive->GetInfo(&record, 1);
  const PlanSizes sizes = rc == JRV_OK ? SizesOf(archive, record) : PlanSizes{};
  // The restore into a volume of a dynamic disk goes here once it is built.
  if (rc == JRV_OK && disk->IsDynamic()) return JRV_E_NOT_IMPLEMENTED;

  if (CBaseObj::IsWriteEnable()) disk->FixEmptyMbrID(0);
  const _RESTORE_INFO* stored = archive->GetRestoreInfo();
  if (rc == JRV_OK && RestoresInPlace(target, stored, sizes)) {
    if (target->IsProtectedByBitlocker()) {
      rc = JRV_E_RESTORE_OVER_BITLOCKER;
    } else {
      ArcRestoreOptions options;
      options.throughLibrary = false;
      options.libraryCopy = ArcLibraryCopy::wholeFileSystem;
      options.fixWindows = true;
      rc = target->ArcRestore(archive, options, 0.0f, 100.0f);
    }
    if (info) info->restoredHandle = HandleOf(target);
    if (rc == JRV_OK) rc = CTableCommit(*disk).Commit();
    disk->BootIni_SetCorrect(1);
    return rc;
  }
  // An error so far ends here, through the closing step's boot correction.
  if (rc != JRV_OK) {
    disk->BootIni_SetCorrect(1);
    return rc;
  }
  // The re-creation of the partition (clearing the place, sizing, logical
  // placement, creation, restoring the data, moving it to the requested
  // place, and the closing step) goes here once it is built.
  return JRV_E_NOT_IMPLEMENTED;
}
