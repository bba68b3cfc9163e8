// SPDX-License-Identifier: GPL-2.0-or-later
// Which stored actions need a restart: the objects an action changes are
// found again by their identifiers in the manager that would carry the
// action out, and asked whether they can be locked for writing.
#include "engine/stub1/restart/restartanalysis.h"

#include <cstring>

#include "engine/api/actcodes.h"
#include "engine/api/objid.h"
#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/restart/restarthost.h"
#include "engine/stub1/services/writeswitch.h"
#include "prim/ptrslist.h"

namespace {

constexpr uint32_t kLockModeWrite = 2;

// The object at `at` of the copy: the handle, or when it is 0 the
// identifier behind it. Nothing is read past the copy.
CBaseObj* ObjectAt(IRestartHost& man, const _STUBACTION* a, uint32_t at, uint32_t idAt) {
  if (static_cast<uint64_t>(at) + 8 > a->length) return nullptr;
  uint64_t handle = 0;
  std::memcpy(&handle, a->params + at, 8);
  if (handle) return ObjectFromHandle(handle);
  if (static_cast<uint64_t>(idAt) + sizeof(ObjID_tag) > a->length) return nullptr;
  ObjID_tag id;
  std::memcpy(&id, a->params + idAt, sizeof id);
  return man.GetObjByID(&id, 0, nullptr);
}

CBaseObj* ObjectAt(IRestartHost& man, const _STUBACTION* a, uint32_t at) {
  return ObjectAt(man, a, at, at + 8);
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
  CBaseObj* source = nullptr;
  CBaseObj* target = nullptr;
  bool dropExtended = false;
  switch (static_cast<ActCode>(stored->code)) {
    case ActCode::diskCopy:
    case ActCode::migrateDisk:
    case ActCode::copyPartitioningStyle:
    case ActCode::addUefiBootItem:
    case ActCode::copyPartition:
      source = ObjectAt(manager, stored, 0);
      target = ObjectAt(manager, stored, 164);
      break;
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
      source = ObjectAt(manager, stored, 4);
      break;
    case ActCode::setPartitionFlags:
    case ActCode::makePartitionPrimary:
    case ActCode::makePartitionLogical:
    case ActCode::getPartitionSerial:
    case ActCode::checkFilesystem:
      source = ObjectAt(manager, stored, 4);
      dropExtended = true;
      break;
    case ActCode::correctGptUefiBoot:
    case ActCode::correctGptUefiBootMenu:
    case ActCode::correctBootIni:
    case ActCode::correctBcd:
      break;  // the source is not tested; these codes have no target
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
      source = ObjectAt(manager, stored, 0);
      break;
    case ActCode::undeletePartition:
    case ActCode::mergeArchives:
    case ActCode::dynamic2basic:
      source = ObjectAt(manager, stored, 8);
      break;
    case ActCode::setPrimarySlots:
      source = ObjectAt(manager, stored, 32);
      break;
    case ActCode::mergePartitions:
      source = ObjectAt(manager, stored, 4);
      target = ObjectAt(manager, stored, 168);
      break;
    case ActCode::movePartition: {
      source = ObjectAt(manager, stored, 20);
      uint16_t flags = 0;
      uint64_t start = 0;
      if (stored->length >= 12) {
        std::memcpy(&flags, stored->params, 2);
        std::memcpy(&start, stored->params + 4, 8);
      }
      if (source && CBaseObj::Valid(source) && source->IsPartObj() && !(flags & 0x0C) &&
          static_cast<CPartition*>(source)->GetStart() == start)
        dropExtended = true;
      break;
    }
    case ActCode::defragment:
    case ActCode::compactMFT:
      source = ObjectAt(manager, stored, 156, 0);
      dropExtended = stored->code == static_cast<int32_t>(ActCode::defragment);
      break;
    default:
      break;
  }
  if (source && !CBaseObj::Valid(source)) source = nullptr;
  if (target && !CBaseObj::Valid(target)) target = nullptr;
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
