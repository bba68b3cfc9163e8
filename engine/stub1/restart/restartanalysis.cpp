// SPDX-License-Identifier: GPL-2.0-or-later
// Which stored actions need a restart: the objects an action changes are
// found again by their identifiers in the manager that would carry the
// action out, and asked whether they can be locked for writing.
#include "engine/stub1/restart/restartanalysis.h"

#include <cstring>
#include <optional>

#include "engine/api/actcodes.h"
#include "engine/api/objid.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/restart/restarthost.h"
#include "engine/stub1/services/writeswitch.h"
#include "prim/ptrslist.h"

namespace {

constexpr uint32_t kLockModeWrite = 2;

// How the analysis takes the objects of a code it judges: the source left
// out (the action changes only its target's boot data), or an extended
// partition as source left out (the action changes only its members).
struct Judgement {
  bool dropSource = false;
  bool dropExtended = false;
};

// The codes whose objects are asked to lock; any other code needs no
// restart.
std::optional<Judgement> JudgementOf(ActCode code) {
  switch (code) {
    case ActCode::diskCopy:
    case ActCode::migrateDisk:
    case ActCode::copyPartitioningStyle:
    case ActCode::addUefiBootItem:
    case ActCode::copyPartition:
    case ActCode::onlineDisk:
    case ActCode::updateMBR:
    case ActCode::preserveMBR:
    case ActCode::setLabel:
    case ActCode::deletePartition:
    case ActCode::testSurface:
    case ActCode::setPartitionType:
    case ActCode::mbrDiskToGpt:
    case ActCode::deleteAllPartitions:
    case ActCode::gptDiskToRetainedGpt:
    case ActCode::correctBootRecord:
    case ActCode::substituteMbr:
    case ActCode::setDiskLayout:
    case ActCode::alignPartitionStart:
    case ActCode::unlockBitLocker:
    case ActCode::wipe:
    case ActCode::splitPartition:
    case ActCode::checkAndRepairFileSystem:
    case ActCode::gptDiskToMbr:
    case ActCode::installWindows:
    case ActCode::adjustOStoPhysicalHardware:
    case ActCode::adjustOStoVirtualHardware:
    case ActCode::makeCDPIncrement:
    case ActCode::createPartition:
    case ActCode::formatPartition:
    case ActCode::convertPartition:
    case ActCode::trimDiskRegions:
    case ActCode::wipeAdvanced:
    case ActCode::redistributePartition:
    case ActCode::dedupBaseUpdate:
    case ActCode::undeletePartition:
    case ActCode::mergeArchives:
    case ActCode::dynamic2basic:
    case ActCode::setPrimarySlots:
    case ActCode::mergePartitions:
    case ActCode::movePartition:
    case ActCode::compactMFT:
      return Judgement{};
    case ActCode::correctGptUefiBoot:
    case ActCode::correctGptUefiBootMenu:
    case ActCode::correctBootIni:
    case ActCode::correctBcd:
      return Judgement{.dropSource = true};
    case ActCode::setPartitionFlags:
    case ActCode::makePartitionPrimary:
    case ActCode::makePartitionLogical:
    case ActCode::getPartitionSerial:
    case ActCode::checkFilesystem:
    case ActCode::defragment:
      return Judgement{.dropExtended = true};
    default:
      return std::nullopt;
  }
}

// A move (flags u16 at 0, new start u64 at 4) that keeps the partition's
// start and neither of whose bits 0x04 and 0x08 is set changes only the
// members of an extended partition.
bool MoveKeepsStart(const _STUBACTION& a, CBaseObj* source) {
  if (a.length < 12 || !source || !CBaseObj::Valid(source) || !source->IsPartObj()) return false;
  uint16_t flags = 0;
  uint64_t start = 0;
  std::memcpy(&flags, a.params, 2);
  std::memcpy(&start, a.params + 4, 8);
  return !(flags & 0x0C) && static_cast<CPartition*>(source)->GetStart() == start;
}

bool SameIdentity(CBaseObj* a, CBaseObj* b) {
  ObjID_tag ia{}, ib{};
  if (CStubManBase::GetObjID(a, &ia) != JRV_OK || CStubManBase::GetObjID(b, &ib) != JRV_OK)
    return a == b;
  return std::memcmp(&ia, &ib, sizeof ia) == 0;
}

void Collect(CBaseObj* obj, PtrsList<CBaseObj>* list) {
  if (!list) return;
  for (auto it = list->begin(); it.isValid(); it++)
    if (SameIdentity(it.get(), obj)) return;
  list->addToTail(obj);
}

}  // namespace

void CRestartAnalysis::CheckObjectsLocked(const LockCheckSide& source, const LockCheckSide& target,
                                          int& locked, PtrsList<CBaseObj>* lockedObjects) {
  for (const LockCheckSide* side : {&source, &target}) {
    if (locked || !side->object || side->done) continue;
    if (side->object->CheckLock(side->mode) != 0) {
      locked = 1;
      Collect(side->object, lockedObjects);
    }
  }
}

int CRestartAnalysis::IsRestartNeededAct(_STUBACTION* stored, PtrsList<CBaseObj>* lockedObjects) {
  return IsNeededFor(m_step, stored, lockedObjects);
}

int CRestartAnalysis::IsNeededFor(IRestartHost& manager, _STUBACTION* stored,
                                  PtrsList<CBaseObj>* lockedObjects) {
  if (!stored || !stored->params) return 0;
  const std::optional<Judgement> judgement = JudgementOf(static_cast<ActCode>(stored->code));
  if (!judgement) return 0;
  CBaseObj* source = nullptr;
  CBaseObj* target = nullptr;
  manager.GetActionObjects(stored, &source, &target, nullptr, nullptr, 1);
  if (judgement->dropSource) source = nullptr;
  if (source && !CBaseObj::Valid(source)) source = nullptr;
  if (target && !CBaseObj::Valid(target)) target = nullptr;
  const bool dropExtended =
      judgement->dropExtended || (stored->code == static_cast<int32_t>(ActCode::movePartition) &&
                                  MoveKeepsStart(*stored, source));
  if (dropExtended && source && source->GetObjType() == OBJ_TYPE_EXTENDED_PARTITION)
    source = nullptr;
  int restart = 0;
  WriteSwitch::EnableLock();
  CheckObjectsLocked({.object = source, .mode = kLockModeWrite},
                     {.object = target, .mode = kLockModeWrite}, restart, lockedObjects);
  WriteSwitch::DisableLock();
  if (restart)
    manager.LogAction(stored->code, stored->params, stored->length, JRV_E_RESTART_NEEDED, 0);
  return restart;
}

JRV_STATUS CRestartAnalysis::IsRestartNeeded(PtrsList<CBaseObj>* lockedObjects) {
  // No restart target exists on this platform; answering 0 would hide
  // the actions that cannot run now, so the need itself is reported.
  return IsNeededUpTo(m_step, lockedObjects) ? JRV_E_RESTART_NEEDED : JRV_OK;
}

bool CRestartAnalysis::IsNeededUpTo(IRestartHost& step, PtrsList<CBaseObj>* lockedObjects) {
  IRestartHost* parent = step.ParentStep();
  bool needed = parent && IsNeededUpTo(*parent, lockedObjects);
  IRestartHost& target = parent ? *parent : step;
  for (_STUBACTION* a = step.GetActionList(); a && (!needed || lockedObjects); a = a->next)
    if (IsNeededFor(target, a, lockedObjects)) needed = true;
  return needed;
}
