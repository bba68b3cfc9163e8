// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the restore planning, which decides where and how an archive
// is restored into the disk model and then restores it. With writing off
// (a recorded step, a check) every change stays in the step's model; with
// writing on the same call changes the real disks.
//
// The ways for a partition target: onto the archive's own volume
// (part_arcrestoretoitself.cpp), into a dynamic volume, and on a basic
// disk in place or by re-creating the partition
// (stubman_arcrestorerecreate.cpp). A compound archive goes member by
// member (stubman_arcrestorecomplex.cpp).
#include "engine/api/actblocks_backup.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/manager/mergedchaintip.h"
#include "engine/stub1/manager/restoreplan.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginesettings.h"
#include "mirel/settings/layout.h"
#include "polder/imghdr.h"

namespace {

constexpr uint8_t kFsNtfs = 4;

bool RestoreToItselfAllowed() {
  const t_Layout* layout = EngineSettings::GetLayout();
  return layout && layout->flag(LF_RESTORE_TO_ITSELF);
}

// The files of the archive, counted with its container open: an archive
// the host looked up is held closed between actions, and a closed one
// counts none.
uint32_t ArchiveFiles(CArchive* archive) {
  if (const uint32_t files = archive->GetOverallFiles()) return files;
  if (archive->Open(0, 1) != JRV_OK) return 0;
  const uint32_t files = archive->GetOverallFiles();
  archive->Close(0);
  return files;
}

// The restore onto the volume that holds the archive file: one NTFS
// archive file that counts every block, into a volume large enough.
JRV_STATUS OntoOwnVolume(PartRestorePlan& plan) {
  CPartition* target = plan.target;
  const polder::IMGHDR* header = plan.archive->GetHeader();
  const bool countsStoredOnly =
      header && (uint32_t{header->options} & polder::kOptionCountStoredOnly) != 0;
  if (target->GetSize() < plan.needed || target->IsDynamic() ||
      plan.record.source.part.FSType != kFsNtfs || countsStoredOnly ||
      ArchiveFiles(plan.archive) != 1)
    return JRV_E_RESTORE_TO_ITSELF;
  if (plan.caller) plan.caller->restoredHandle = HandleOf(target);
  return target->ArcRestoreToItSelf(plan.archive);
}

// What the archived file system shrinks to, as its driver measures it
// over the archive. The record keeps the figure of its first reading,
// which with writing on (the backup itself) is a guess with room to spare:
// a volume smaller than that room takes its whole size as its minimum,
// and no smaller partition would take it. The archive measures only while
// a step is recorded, and keeps the figure for the step's apply; without a
// figure the record's stands.
void TakeMeasuredMinimum(PartRestorePlan& plan) {
  CArchive* archive = plan.archive;
  if (!archive->IsArcPart(1) || archive->IsOneToOne() || archive->UseNoRWBlockAllowFile()) return;
  if (archive->Open(1, 1) != JRV_OK) return;
  uint64_t measured = 0;
  if (archive->GetPartMinSize(&measured, nullptr) && measured != 0)
    plan.record.source.part.minSize = measured;
  archive->Close(0);
}

}  // namespace

JRV_STATUS CStubMan::ArcRestore(CBaseObj* target, CArchive* archive, _RESTORE_INFO* info,
                                RestoreQuestions questions) {
  if (!CArchive::Valid(archive) || (target && !target->Valid())) return JRV_E_BAD_PARAMETER;
  const bool compound = archive->IsArcComplex(1);
  const _RESTORE_INFO* stored = archive->GetRestoreInfo();
  if (!compound && stored && (uint32_t{stored->flags} & RESTORE_AS_IS)) {
    if (const JRV_STATUS rc = ArcRestoreFindAsIs(archive, &target, questions); rc != JRV_OK)
      return rc;
  }
  if (!compound && !target) return JRV_E_BAD_OBJECT_TYPE;
  // An archive read from a pipe can be read once only: a recorded step
  // plans nothing and names the target as the restored partition.
  if (!CBaseObj::IsWriteEnable() && archive->UseNoAccessFile()) {
    if (info && target && target->IsPartObj()) info->restoredHandle = HandleOf(target);
    return JRV_OK;
  }
  // A merged chain of one partition's archives aimed at a partition is
  // restored there as its newest member would be, not as is onto the
  // disk the chain was taken from.
  if (compound && target && target->IsPartObj()) {
    if (CArchive* newest = restoreplan::MergedChainTip(archive)) {
      if (const JRV_STATUS rc = restoreplan::HandOverParameters(archive, newest); rc != JRV_OK)
        return rc;
      return ArcRestore(target, newest, info, questions);
    }
  }
  const uint32_t type = compound ? OBJ_TYPE_COMPUTER : target->GetObjType();
  if (const JRV_STATUS rc = archive->CheckType(type); rc != JRV_OK) return rc;
  if (type == OBJ_TYPE_COMPUTER) return ArcRestoreComplex(archive, 0);
  if (type == OBJ_TYPE_DISK)
    return ArcRestoreToDisk(target->IsDiskObj() ? static_cast<CDisk*>(target) : nullptr, archive);
  CPartition* part = CPartition::FromObject(target);
  if (!part) return JRV_E_BAD_OBJECT_TYPE;
  return ArcRestoreToPartition(part, archive, info);
}

JRV_STATUS CStubMan::ArcRestoreToDisk(CDisk* disk, CArchive* archive) {
  if (!disk) return JRV_E_BAD_OBJECT_TYPE;
  // A disk archive restored over its own file would read what it has
  // just overwritten.
  JRV_STATUS rc = JRV_OK;
  if (archive->IsArcDisk(1)) rc = ArcCheckRestoreToItself(disk, archive, nullptr);
  if (rc == JRV_OK) rc = disk->ArcRestore(archive, 0.0f, 100.0f);
  disk->BootIni_SetCorrect(1);
  return rc;
}

JRV_STATUS CStubMan::ArcRestoreToPartition(CPartition* target, CArchive* archive,
                                           _RESTORE_INFO* info) {
  PartRestorePlan plan;
  plan.target = target;
  plan.archive = archive;
  plan.caller = info;
  plan.disk = target->GetDisk();
  if (!plan.disk) return JRV_E_BAD_PARAMETER;
  _RESTORE_INFO none{};
  plan.haveStored = archive->GetRestoreInfo() != nullptr;
  plan.stored = plan.haveStored ? archive->GetRestoreInfo() : &none;
  plan.asIs = (plan.Flags() & RESTORE_AS_IS) != 0 && !archive->IsArcComplex(1);

  JRV_STATUS rc = JRV_OK;
  bool ownVolume = false;
  if (!plan.disk->IsVHD() && (archive->IsArcPart(1) || archive->IsArcExtended(1))) {
    rc = ArcCheckRestoreToItself(target, archive, &plan.holder);
    if (rc == JRV_E_RESTORE_TO_ITSELF && RestoreToItselfAllowed()) {
      ownVolume = true;
      rc = JRV_OK;
    }
  }
  if (rc == JRV_OK) rc = archive->GetInfo(&plan.record, 1);
  if (rc == JRV_OK) TakeMeasuredMinimum(plan);
  if (rc == JRV_OK) restoreplan::SetValues(plan);
  if (rc == JRV_OK && ownVolume) return OntoOwnVolume(plan);
  if (rc == JRV_OK && plan.disk->IsDynamic()) return restoreplan::IntoDynamicVolume(plan);
  return restoreplan::IntoBasicDisk(plan, rc);
}
