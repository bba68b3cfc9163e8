// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan as the restart operations see it (restart/restarthost.h): the
// links of the chain of steps, the step a disk belongs to, and what the
// manager does for the whole engine around a restart.
#include "engine/stub1/manager/callbacks.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/services/engineswitches.h"

IRestartHost* CStubMan::ParentStep() { return m_pParentStep; }

IRestartHost* CStubMan::NextStep() { return m_pNextStep; }

// The replay of this step's actions runs in the manager it was made from,
// as the commit replays it.
bool CStubMan::IsSupersededByNextStep(_STUBACTION* last) {
  if (!m_pNextStep) return false;
  CStubMan* target = m_pParentStep ? m_pParentStep : this;
  return target->ShrinkMoveOperations(last, m_pNextStep->m_actions, m_pNextStep);
}

IRestartHost* CStubMan::StepOf(CDisk* disk) { return disk ? disk->GetStubMan() : nullptr; }

bool CStubMan::HasHostAnswers() { return ExternCritAns || EngineSwitches::IsDefaultCritAns(); }

void CStubMan::RunPostOperationFixUps() { DoPostOperFixUp(); }

void CStubMan::RebuildEngine() { stubInit(STUBINIT_REINIT, nullptr); }
