// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the restore as is, which puts an archive back where it was
// taken from: on the disk of the archived identity, at the archived start.
// When the disk or its partitions are not as they were, a recorded step
// asks the user whether to go on (questions 279 and 280); a strict check
// and a restore without a target stop.
#include <cstdint>

#include "engine/api/actblocks_backup.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/manager/asismembercheck.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"

// A mismatch found: an error without a target or in a strict check; else
// a recorded step asks, and a step being applied goes on.
JRV_STATUS CStubMan::ArcRestoreAsIsMismatch(const AsIsMismatch& mismatch, bool haveTarget,
                                            RestoreQuestions questions, uint32_t flags) {
  if (!haveTarget || (flags & RESTORE_STRICT)) return mismatch.error;
  if (CBaseObj::IsWriteEnable() || questions != RestoreQuestions::asked) return JRV_OK;
  uint32_t value = 0;
  return CallCritAns(mismatch.question, &value) == 0 ? mismatch.error : JRV_OK;
}

JRV_STATUS CStubMan::ArcRestoreFindAsIs(CArchive* archive, CBaseObj** target,
                                        RestoreQuestions questions) {
  bool diskMatched = true, partMatched = true;
  CDisk* disk = nullptr;
  const JRV_STATUS found = ArcAsIsGetDisk(archive, &disk, &diskMatched, nullptr);
  if (found == JRV_OK && disk) {
    if (archive->IsArcPart(1)) {
      CPartition* part = nullptr;
      if (ArcAsIsGetPart(archive, disk, &part, &partMatched, nullptr) == JRV_OK && !*target)
        *target = part;
    } else if (!archive->IsArcExtended(1)) {
      if (archive->IsArcDisk(1) && !CBaseObj::IsWriteEnable())
        AsIsMemberCheck{this, disk, &partMatched}.Children(archive);
      if (!*target) *target = disk;
    }
  }
  const uint32_t flags = archive->GetRestoreInfo()->flags;
  if (!diskMatched)
    return ArcRestoreAsIsMismatch({JRV_E_ARCHIVED_DISK_MISSING, CRITANS_ASIS_DISK_DIFFERS},
                                  *target != nullptr, questions, flags);
  if (!partMatched)
    return ArcRestoreAsIsMismatch({JRV_E_PARTITIONS_DIFFER, CRITANS_ASIS_PARTS_DIFFER},
                                  *target != nullptr, questions, flags);
  return JRV_OK;
}
