// SPDX-License-Identifier: GPL-2.0-or-later
// Steps and their apply. A step records physical actions on a copy of its
// parent's model while writing is off; apply replays the records of the
// whole chain, root side first, through each step's parent with writing
// on. The crash rule: a record leaves its list only after the real action
// succeeded (or was skipped as failed in simulation), so a failed commit
// leaves the failing action and all later ones stored, and the step can be
// applied again.
#include <cstddef>
#include <cstring>
#include <new>

#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_redistribute.h"
#include "engine/api/actcodes.h"
#include "engine/api/objid.h"
#include "engine/api/questioncodes.h"
#include "engine/base/handles.h"
#include "engine/base/logfile.h"
#include "engine/base/operstatistic.h"
#include "engine/base/progressteletype.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/services/breakcheck.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/engineswitches.h"
#include "engine/stub1/services/writeswitch.h"

namespace {

constexpr uint32_t kNoRestartTarget = JRV_E_NO_RESTART_TARGET;
constexpr uint32_t kStepsInterrupted = 1000;         // "Operation was interrupted by user"
constexpr uint32_t kMessageQueueInterrupted = 1001;  // "Operations queue was interrupted by user"

// Neither a restart into the host system nor into a recovery environment
// exists on this platform.
JRV_STATUS AskRestart(CStubMan* target, int32_t code) {
  RESTART_NEEDED_QUESTION q{};
  q.code = static_cast<uint32_t>(code);
  q.letter = ' ';
  if (CPartition* locked = target->GetLockedPartition()) q.lockedPartition = HandleOf(locked);
  q.noRestartValue = kNoRestartTarget;
  switch (CallCritAns(CRITANS_RESTART_NEEDED, &q) & 0xFFFF) {
    case 0:
      return kNoRestartTarget;
    case 1:
      return JRV_OK;  // retry
    case 2:
      return JRV_E_BROKEN_BY_USER;
    default:
      return JRV_E_RESTART_NEEDED;
  }
}

ObjID_tag IdAt(const _STUBACTION* a, uint32_t at) {
  ObjID_tag id{};
  if (static_cast<uint64_t>(at) + sizeof id <= a->length)
    std::memcpy(&id, a->params + at, sizeof id);
  return id;
}

uint32_t U32At(const _STUBACTION* a, uint32_t at) {
  uint32_t v = 0;
  if (static_cast<uint64_t>(at) + 4 <= a->length) std::memcpy(&v, a->params + at, 4);
  return v;
}

}  // namespace

JRV_STATUS CStubMan::OpenStep(CStubMan** out) {
  JRV_STATUS error = JRV_OK;
  auto* step = new (std::nothrow) CStubMan(*this, &error);
  if (!step) return JRV_E_NO_MEMORY;
  if (error != JRV_OK) {
    delete step;
    return error;
  }
  if (out) *out = step;
  return JRV_OK;
}

JRV_STATUS CStubMan::CloseStep(CStubMan** out) {
  if (m_pNextStep) return JRV_E_NEXT_STEP_EXISTS;
  if (!m_pParentStep) return JRV_E_NO_PREVIOUS_STEP;
  if (out) *out = m_pParentStep->IsVirtual() ? m_pParentStep : nullptr;
  delete this;
  return JRV_OK;
}

bool CStubMan::ShrinkMoveOperations(_STUBACTION* earlier, _STUBACTION* later,
                                    CStubMan* laterManager) {
  if (!earlier || !later || !laterManager || earlier->code != later->code) return false;
  // The partition's identifier, and a word both actions must share: the
  // move's flags, the redistribution's choice of sides.
  uint32_t idAt = 0, sameAt = 0;
  if (earlier->code == static_cast<int32_t>(ActCode::movePartition)) {
    idAt = offsetof(_MOVE_PARTITION_INFO, id);
    sameAt = offsetof(_MOVE_PARTITION_INFO, flags);
  } else if (earlier->code == static_cast<int32_t>(ActCode::redistributePartition)) {
    idAt = offsetof(_REDISTRIBUTE_PARTITIONS_INFO, id);
    sameAt = offsetof(_REDISTRIBUTE_PARTITIONS_INFO, ResizeOnlyLeftPartition);
  } else {
    return false;
  }
  if (static_cast<uint64_t>(idAt) + sizeof(ObjID_tag) > earlier->length ||
      static_cast<uint64_t>(idAt) + sizeof(ObjID_tag) > later->length)
    return false;
  const ObjID_tag a = IdAt(earlier, idAt), b = IdAt(later, idAt);
  CBaseObj* pa = GetObjByID(&a, 0, nullptr);
  CBaseObj* pb = laterManager->GetObjByID(&b, 0, nullptr);
  if (!CBaseObj::Valid(pa) || !CBaseObj::Valid(pb)) return false;
  if (pa->GetOriginalObject() != pb->GetOriginalObject()) return false;
  if (U32At(earlier, sameAt) != U32At(later, sameAt)) return false;
  if (earlier->code == static_cast<int32_t>(ActCode::movePartition)) {
    // The later move starts from the earlier one's partition, and keeps
    // even a small shift.
    constexpr uint32_t kRelativeAt =
        offsetof(_MOVE_PARTITION_INFO, id) + offsetof(ObjID_tag, partNumber);
    constexpr uint32_t kKeepShiftAt = offsetof(_MOVE_PARTITION_INFO, keepSmallShift);
    if (later->length < sizeof(_MOVE_PARTITION_INFO)) return false;
    const uint32_t relative = U32At(earlier, kRelativeAt);
    std::memcpy(later->params + kRelativeAt, &relative, 4);
    const uint32_t merged = 1;
    std::memcpy(later->params + kKeepShiftAt, &merged, 4);
  }
  return true;
}

JRV_STATUS CStubMan::Commit(uint32_t* firstSkippedError) {
  if (m_pParentStep && m_pParentStep->m_pParentStep) {
    if (JRV_STATUS rc = m_pParentStep->Commit(firstSkippedError)) return rc;
  }
  CStubMan* target = m_pParentStep ? m_pParentStep : this;
  WriteSwitch::EnableWrite();
  BrkEnable();
  JRV_STATUS result = JRV_OK;
  while (result == JRV_OK && m_actions) {
    _STUBACTION* a = m_actions;
    bool replay = a->result == 0;
    if (replay) {
      if (IsActNeedReInitStub(static_cast<uint32_t>(a->code))) EngineSwitches::SetNeedReInitStub(1);
      if (SyncCheckBreak()) {
        // The action that will not run still shows in the action log.
        result = JRV_E_BROKEN_BY_USER;
        target->LogAction(a->code, a->params, a->length, 0, 0);
        target->LogAction(a->code, nullptr, 0, result, 1);
      }
      BrkClear();
    }
    const bool lastOfStep = a->next == nullptr;
    if (replay && result == JRV_OK && lastOfStep && m_pNextStep &&
        target->ShrinkMoveOperations(a, m_pNextStep->m_actions, m_pNextStep))
      replay = false;
    const bool last = lastOfStep && !m_pNextStep;
    bool retry = true;
    while (result == JRV_OK && replay && retry) {
      retry = false;
      if (!target->IsActSupportSafeBreak(a->code, a->params, a->length))
        EngineSwitches::SetDataLossEnable(1);
      result = target->ActCodes(a->code, a->params, a->length);
      EngineSwitches::SetDataLossEnable(0);
      if (result == JRV_OK && !last && GetBreakFlags()) result = JRV_E_BROKEN_BY_USER;
      if (result == JRV_E_RESTART_NEEDED) {
        result = AskRestart(target, a->code);
        retry = result == JRV_OK;
      }
    }
    if (result != JRV_OK && g_pOperStat) g_pOperStat->SetOperError(result);
    if (result == JRV_E_BROKEN_BY_USER)
      CStub1Teletype(0, last ? kStepsInterrupted : kMessageQueueInterrupted);
    const bool stops = result == JRV_E_BROKEN_BY_USER || result == kNoRestartTarget ||
                       result == JRV_E_RESTART_NEEDED || result == JRV_E_RESTART_TO_ZVR;
    if (result != JRV_OK && !stops && !last &&
        EngineSettings::GetLayout()->flag(LF_FAULT_TOLERANT)) {
      if (firstSkippedError && *firstSkippedError == 0) *firstSkippedError = result;
      result = JRV_OK;
    }
    if (result == JRV_OK && g_pOperStat) g_pOperStat->NextOperation();
    if (a->result == 0 && result != JRV_OK) break;
    m_actions = a->next;
    if (m_actions) m_actions->prev = nullptr;
    a->next = nullptr;
    FreeStoredActions(&a);
  }
  BrkDisable();
  WriteSwitch::DisableWrite();
  if (result == JRV_OK && m_pParentStep) delete this;
  return result;
}

bool CStubMan::IsActSupportSafeBreak(int32_t code, const void* block, uint32_t length) {
  (void)block;
  switch (static_cast<ActCode>(code)) {
    case ActCode::makePartitionPrimary:
    case ActCode::makePartitionLogical:
    case ActCode::mergePartitions:
    case ActCode::dynamic2basic:
    case ActCode::splitPartition:
    case ActCode::movePartition:
    case ActCode::convertPartition:
      return false;
    case ActCode::deleteBK: {
      uint32_t first = 0;
      if (length == 4 && block) std::memcpy(&first, block, 4);
      return !(length == 4 && first != 0);
    }
    case ActCode::defragment:
      // A safe break needs an NTFS volume; without the defragmenter here
      // the answer stays on the safe side.
      return false;
    default:
      return true;
  }
}
