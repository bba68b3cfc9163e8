// SPDX-License-Identifier: GPL-2.0-or-later
// Life cycle of the progress object and its operation list.
#include "engine/base/operstatistic.h"

#include <cstdlib>
#include <cstring>

#include "engine/base/progressclock.h"

COperStatistic* g_pOperStat = nullptr;

COperStatistic::COperStatistic() : CContainer(OBJ_TYPE_PROGRESS) { g_pOperStat = this; }

COperStatistic::~COperStatistic() {
  if (g_pOperStat == this) g_pOperStat = nullptr;
  std::free(m_pOperList);
  m_pOperList = nullptr;
}

void COperStatistic::Create(PROGRESS_FUNCTIONS* funcs) { m_pFuncs = funcs; }

void COperStatistic::Open() {
  m_openTime = ProgressNow();
  if (m_pFuncs && m_pFuncs->Open) m_pFuncs->Open(m_pOperList, &m_hHost);
  if (m_pFuncs && m_pFuncs->SetBreakCallback) m_pFuncs->SetBreakCallback(BreakOperation);
  SetOperation(m_curOper);
}

void COperStatistic::Close() {
  if (m_pFuncs && m_pFuncs->Close) m_pFuncs->Close(m_hHost);
}

JRV_STATUS COperStatistic::SetOperations(_PROGRESS_OPERATION_LIST* list) {
  if (!list) return JRV_E_NO_MEMORY;
  const uint32_t length = list->length;
  if (length < kProgressOperationListMin) return JRV_E_BAD_PARAMETER;

  m_operCount = 0;
  std::free(m_pOperList);
  m_pOperList = static_cast<_PROGRESS_OPERATION_LIST*>(std::malloc(length));
  if (!m_pOperList) return JRV_E_NO_MEMORY;
  std::memcpy(m_pOperList, list, length);

  m_operCount = m_pOperList->count;
  m_curOper = 0;
  return JRV_OK;
}

JRV_STATUS COperStatistic::SetOperation(uint32_t number) {
  m_operStartTime = ProgressNow();
  m_curOper = number;
  if (m_pFuncs && m_pFuncs->SetOperation) m_pFuncs->SetOperation(m_hHost, number);
  SetSubOperation();
  return JRV_OK;
}

JRV_STATUS COperStatistic::SetSubOperation() {
  m_subOperStartTime = ProgressNow();
  SetSubOperPercent(0.0f);
  return JRV_OK;
}

uint32_t COperStatistic::GetCurrentOperationNumber() { return m_curOper; }

uint32_t COperStatistic::GetOperationsNumber() { return m_operCount; }

JRV_STATUS COperStatistic::NextOperation() {
  const uint32_t next = m_curOper + 1;
  SetOperation(next);
  if (m_operCount == 0) m_operCount = 1;
  // Whole percents: the bar moves by the operations done.
  const uint32_t percent = next * 100u / m_operCount;
  SetMainPercent(static_cast<float>(percent));
  return JRV_OK;
}

uint32_t COperStatistic::GetCurrentOperationCode() {
  if (!m_pOperList || m_curOper >= m_operCount) return 0;
  // The count comes from the caller and may claim more codes than the
  // record carries: read none past its length.
  if (!ProgressListHolds(m_pOperList, m_curOper)) return 0;
  return ProgressListCode(m_pOperList, m_curOper);
}

JRV_STATUS COperStatistic::NotifyMainSubOperationHasBegun() {
  m_operStartTime = ProgressNow();
  m_subOperStartTime = m_operStartTime;
  return JRV_OK;
}

bool COperStatistic::IsLastOperation() { return m_operCount == m_curOper + 1; }
