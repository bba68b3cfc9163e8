// SPDX-License-Identifier: GPL-2.0-or-later
// The manager's own handlers: navigation between steps and apply, and the
// dispatcher's own state; installed in the handler column of the action
// table with the others as the dispatcher loads. The handlers of the disk
// and partition codes live in engine/stub1/actions/stubact_*.cpp and
// install themselves there. Beside them the dry run those handlers ask
// of the manager through their context.
#include <cstring>

#include "engine/api/actblocks_manager.h"
#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/base/platformlink.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actfeatures.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/engineswitches.h"

namespace {

using blockfield::Put;

// The engine version's block: 52 bytes, two words set.
constexpr uint32_t kVersionBlockSize = 52, kVersionMajorAt = 16, kVersionMinorAt = 40;

// The manager behind a handler's context: the dispatcher hands its own
// manager to every handler; any other context has no steps.
CStubMan* ManagerOfContext(CActionContext* context) { return dynamic_cast<CStubMan*>(context); }

JRV_STATUS StepAct(CActionContext* context, ActCode code, void* block, uint32_t length) {
  if (!block || length < sizeof(_STEP_HANDLE)) return JRV_E_PARAM_TOO_SMALL;
  CStubMan* man = ManagerOfContext(context);
  if (!man) return JRV_E_BAD_PARAMETER;
  CStubMan* out = nullptr;
  JRV_STATUS rc = JRV_OK;
  if (code == ActCode::openStep)
    rc = man->OpenStep(&out);
  else if (code == ActCode::closeStep)
    rc = man->CloseStep(&out);
  else if (code == ActCode::getPreviousStep)
    rc = man->GetPrevMan(&out);
  else
    rc = man->GetNextMan(&out);
  if (rc == JRV_OK) static_cast<_STEP_HANDLE*>(block)->handle = out ? HandleOf(out) : 0;
  return rc;
}

JRV_STATUS ApplyRebootAct(CActionContext* context, void* block, uint32_t length) {
  CStubMan* man = ManagerOfContext(context);
  if (!man) return JRV_E_BAD_PARAMETER;
  CStubMan* out = nullptr;
  const JRV_STATUS rc = man->ApplyStepReboot(&out);
  if (block && length >= sizeof(_STEP_HANDLE)) static_cast<_STEP_HANDLE*>(block)->handle = 0;
  return rc;
}

JRV_STATUS DataLossAct(void* block, uint32_t length) {
  if (!block || length < sizeof(_DATA_LOSS_STATE)) return JRV_E_PARAM_TOO_SMALL;
  static_cast<_DATA_LOSS_STATE*>(block)->enabled =
      static_cast<uint32_t>(EngineSwitches::IsDataLossEnable());
  return JRV_OK;
}

JRV_STATUS EngineVersionAct(void* block, uint32_t length) {
  if (!block || length < kVersionBlockSize) return JRV_E_NOT_SUPPORTED;
  std::memset(block, 0, kVersionBlockSize);
  Put<uint32_t>(block, kVersionMajorAt, 1);
  Put<uint32_t>(block, kVersionMinorAt, 2);
  return JRV_OK;
}

}  // namespace

JRV_STATUS CStubMan::DryRun(ActCode code, void* block, uint32_t length) {
  m_DoActionLog = 0;
  const int defaults = EngineSwitches::IsDefaultCritAns();
  EngineSwitches::SetDefaultCritAns(1);
  CStubMan* step = nullptr;
  JRV_STATUS rc = OpenStep(&step);
  if (rc == JRV_OK && step) {
    const int writing = CBaseObj::m_writeEnable;
    CBaseObj::m_writeEnable = 0;
    if (CBaseObj::Valid(step)) rc = step->ActCodes(static_cast<int32_t>(Code(code)), block, length);
    CBaseObj::m_writeEnable = writing;
    step->CloseStep(nullptr);
  }
  EngineSwitches::SetDefaultCritAns(defaults);
  m_DoActionLog = 1;
  return rc;
}

namespace {

using Man = CActionContext;
using Stored = _STUBACTION;

// Each lambda converts to the column's plain function type.
constexpr actdispatch::HandlerRow kManagerHandlers[] = {
    // Steps, apply and the dispatcher's own state.
    {ActCode::openStep,
     [](Man* m, void* b, uint32_t l, Stored*) { return StepAct(m, ActCode::openStep, b, l); }},
    {ActCode::closeStep,
     [](Man* m, void* b, uint32_t l, Stored*) { return StepAct(m, ActCode::closeStep, b, l); }},
    {ActCode::getPreviousStep, [](Man* m, void* b, uint32_t l,
                                  Stored*) { return StepAct(m, ActCode::getPreviousStep, b, l); }},
    {ActCode::getNextStep,
     [](Man* m, void* b, uint32_t l, Stored*) { return StepAct(m, ActCode::getNextStep, b, l); }},
    {ActCode::applyStep,
     [](Man* m, void*, uint32_t, Stored*) {
       CStubMan* man = ManagerOfContext(m);
       return man ? man->ApplyStep() : JRV_E_BAD_PARAMETER;
     }},
    {ActCode::applyStepWithReboot,
     [](Man* m, void* b, uint32_t l, Stored*) { return ApplyRebootAct(m, b, l); }},
    {ActCode::checkApplyStep, [](Man*, void*, uint32_t, Stored*) -> JRV_STATUS { return JRV_OK; }},
    {ActCode::setBreak,
     [](Man*, void*, uint32_t, Stored*) -> JRV_STATUS {
       SetBreak();
       return JRV_OK;
     }},
    {ActCode::setBrokenOperation,
     [](Man*, void*, uint32_t, Stored*) -> JRV_STATUS {
       BrokenOp = 1;
       return JRV_OK;
     }},
    {ActCode::addCustomList,
     [](Man*, void* b, uint32_t l, Stored*) { return CustomListStore::AddCustomList(b, l); }},
    {ActCode::flushLogs,
     [](Man* m, void*, uint32_t, Stored*) {
       CStubMan* man = ManagerOfContext(m);
       return man ? man->FlushLogs() : JRV_E_BAD_PARAMETER;
     }},
    {ActCode::isDataLoss, [](Man*, void* b, uint32_t l, Stored*) { return DataLossAct(b, l); }},
    {ActCode::getVersion,
     [](Man*, void* b, uint32_t l, Stored*) { return EngineVersionAct(b, l); }},
    // Snapshot-storage registration.
    {ActCode::registerSnapshotStorage,
     [](Man* m, void* b, uint32_t l, Stored* s) {
       CStubMan* man = ManagerOfContext(m);
       return man ? man->RegisterDBHStorage(b, l, s) : JRV_E_BAD_PARAMETER;
     }},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_manager_handlers;
constinit const actdispatch::HandlerRows vx_stub1_manager_handlers{kManagerHandlers};
