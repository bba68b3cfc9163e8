// SPDX-License-Identifier: GPL-2.0-or-later
// The checks of a restore from an archive kept in virtual disk containers
// before anything is copied: whether the request's mode, targets and
// selection fit, and whether a target would overwrite the archive or the
// hidden backup partition (vdarcsupp_restoretargets.h). They only read.
#include <cstring>

#include "engine/api/objid.h"
#include "engine/base/baseobj.h"
#include "engine/base/logfile.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/vdarc/vdarcsupp_partselect.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_restoretargets.h"
#include "mirel/settings/layout.h"

namespace VD_ArcSupp {

using VD_ArcCore::_VDPartSelect;

namespace restorechecks {

bool SamePartition(CPartition* a, CPartition* b) {
  return a->GetDiskNumber() == b->GetDiskNumber() && a->GetPartNumber() == b->GetPartNumber();
}

// The hidden backup partition keeps archives of its own disk and is never
// a restore target, unless the user treats it as any other volume.
bool BackupKistIsUsual() {
  const t_Layout* layout = EngineSettings::GetLayout();
  return layout && layout->flag(LF_BK_AS_USUAL_VOLUME);
}

// Files restored into a live file system leave the volume itself alone.
bool OnlyFilesIntoLiveFs(const _VDPartSelect* select, CPartition* part) {
  return select && (select->flags & VD_ArcCore::VDPS_FILES) &&
         CPartition::IsLiveFsAvailable(part, nullptr);
}

JRV_STATUS DisksScenario(CStubMan* man, const RestoreBlockView& v, RestoreSelectList* selection,
                         PtrsList<CDisk>* sourceDisks, CLogFile* log) {
  uint32_t error = JRV_OK;
  const uint32_t disks = VD_ArcSupp_GetPartSelectDisksList(selection, &error, nullptr, nullptr);
  if (error != JRV_OK) return error;
  if (disks == 0) {
    LogPrint(log, "!!!Error: No disks are selected for restore\n");
    return JRV_E_BAD_PARAMETER;
  }
  if (disks != v.targetCount) {
    LogPrint(log, "!!!Error: Number of selected disks is not equal to number of target disks\n");
    return JRV_E_BAD_PARAMETER;
  }
  for (uint32_t i = 0; i < v.targetCount; ++i) {
    CBaseObj* obj = VD_ArcSupp_GetRestoreTargetObject(man, v.targets[i], sourceDisks);
    if (!obj || !obj->IsDiskObj()) {
      LogPrint(log, "!!!Error: Input target disk %u is not valid\n", i);
      return JRV_E_DISK_NOT_VALID;
    }
  }
  return JRV_OK;
}

JRV_STATUS PartitionScenario(CStubMan* man, const RestoreBlockView& v, RestoreSelectList* selection,
                             PtrsList<CDisk>* sourceDisks, CLogFile* log) {
  const uint32_t selected = selection->getCount();
  if (selected > 1) {
    LogPrint(log, "!!!Error: More than one partition is selected for restore\n");
    return JRV_E_BAD_PARAMETER;
  }
  if (selected != v.targetCount) {
    LogPrint(log, "!!!Error: More than one targets are given\n");
    return JRV_E_BAD_PARAMETER;
  }
  if (!v.targets) {
    LogPrint(log, "!!!Error: Input target partition is not valid\n");
    return JRV_E_BAD_PARTITION_ID;
  }
  const _RESTORE_FROM_VIRTUAL_DRIVES_TARGET& t = v.targets[0];
  if (CPartition::FromObject(VD_ArcSupp_GetRestoreTargetObject(man, t, sourceDisks))) return JRV_OK;
  // A folder alone takes files; its text must end inside its field.
  const size_t n = strnlen(t.folder, sizeof t.folder);
  if (n > 0 && n < sizeof t.folder) return JRV_OK;
  LogPrint(log, "!!!Error: Input target partition is not valid\n");
  return JRV_E_BAD_PARTITION_ID;
}

JRV_STATUS AsIsToItself(CComputer* computer, CPartition* holder, RestoreSelectList* selection,
                        CComputer* targetComputer, PtrsList<CDisk>* sourceDisks) {
  CComputer* where = targetComputer ? targetComputer : computer;
  PtrsList<CDisk>* skip = targetComputer ? nullptr : sourceDisks;
  if (!where) return JRV_E_BAD_COMPUTER;
  for (auto it = selection->begin(); it.isValid(); it++) {
    if (!it->arc_part) continue;
    CPartition* found = nullptr;
    // What stands at the original place counts even when it no longer
    // matches the archived partition: a copy would still go there.
    VD_ArcSupp_GetVDArcPartDefPart(where, skip, it->arc_part, &found, nullptr, false);
    if (!CBaseObj::Valid(found) || !SamePartition(found, holder)) continue;
    if (!OnlyFilesIntoLiveFs(it.get(), found)) return JRV_E_RESTORE_TO_ITSELF;
  }
  return JRV_OK;
}

JRV_STATUS PartitionToItself(CPartition* holder, RestoreSelectList* selection,
                             RestoreTargetList* targets) {
  if (!targets || targets->isEmpty()) return JRV_OK;
  CPartition* target = CPartition::FromObject(targets->begin()->object);
  if (!target || !SamePartition(target, holder)) return JRV_OK;
  const _VDPartSelect* first =
      selection && !selection->isEmpty() ? selection->begin().get() : nullptr;
  return OnlyFilesIntoLiveFs(first, target) ? JRV_OK : JRV_E_RESTORE_TO_ITSELF;
}

JRV_STATUS DiskTargetToItself(CDisk* disk, CPartition* holder, bool kistIsUsual) {
  if (disk->GetDiskNumber() == holder->GetDiskNumber()) return JRV_E_RESTORE_TO_ITSELF;
  if (!kistIsUsual && disk->GetBkPart()) return JRV_E_RESTORE_OVER_BACKUP_KIST;
  return JRV_OK;
}

JRV_STATUS PartTargetToItself(CPartition* part, CPartition* holder, bool kistIsUsual) {
  if (SamePartition(part, holder)) return JRV_E_RESTORE_TO_ITSELF;
  if (!kistIsUsual && (part->IsBackupKist() || part->IsBackupKistBoot(BackupKistBootQuery{
                                                   .checkNeighbours = true, .askComputer = true})))
    return JRV_E_RESTORE_OVER_BACKUP_KIST;
  return JRV_OK;
}

}  // namespace restorechecks

using namespace restorechecks;

JRV_STATUS VD_ArcSupp_CheckRestoreScenario(CStubMan* man, void* block, uint64_t length,
                                           RestoreSelectList* selection,
                                           PtrsList<CDisk>* sourceDisks, CLogFile* log) {
  if (!man || !selection) return JRV_E_BAD_PARAMETER;
  RestoreBlockView v;
  if (JRV_STATUS rc = VD_ArcSupp_ReadRestoreBlock(block, length, RestoreChangedArray::Ignore, &v))
    return rc;
  switch (v.info->mode) {
    case VD_RESTORE_DISKS:
      return DisksScenario(man, v, selection, sourceDisks, log);
    case VD_RESTORE_AS_IS:
      if (v.targetCount == 0) return JRV_OK;
      LogPrint(log, "!!!Error: No need to pass targets to restore as is\n");
      return JRV_E_BAD_PARAMETER;
    case VD_RESTORE_PARTITION:
      return PartitionScenario(man, v, selection, sourceDisks, log);
    default:
      LogPrint(log, "!!!Error: Invalid restore scenario type\n");
      return JRV_E_BAD_PARAMETER;
  }
}

JRV_STATUS VD_ArcSupp_CheckRestorePartsToItself(CStubMan* /*man*/, CComputer* computer,
                                                CPartition* holder, bool as_is,
                                                RestoreSelectList* selection,
                                                CComputer* targetComputer,
                                                PtrsList<CDisk>* sourceDisks,
                                                RestoreTargetList* targets) {
  if (!CBaseObj::Valid(holder)) return JRV_OK;
  if (as_is)
    return selection ? AsIsToItself(computer, holder, selection, targetComputer, sourceDisks)
                     : JRV_OK;
  return PartitionToItself(holder, selection, targets);
}

JRV_STATUS VD_ArcSupp_CheckRestoreDisksToItself(CStubMan* /*man*/, CPartition* holder,
                                                RestoreTargetList* targets) {
  if (!CBaseObj::Valid(holder) || !targets) return JRV_OK;
  const bool kistIsUsual = BackupKistIsUsual();
  for (auto it = targets->begin(); it.isValid(); it++) {
    CBaseObj* obj = it->object;
    if (!CBaseObj::Valid(obj)) continue;
    JRV_STATUS rc = JRV_OK;
    if (obj->IsDiskObj())
      rc = DiskTargetToItself(static_cast<CDisk*>(obj), holder, kistIsUsual);
    else if (CPartition* part = CPartition::FromObject(obj))
      rc = PartTargetToItself(part, holder, kistIsUsual);
    if (rc != JRV_OK) return rc;
  }
  return JRV_OK;
}

}  // namespace VD_ArcSupp
