// SPDX-License-Identifier: GPL-2.0-or-later
// What the progress object passes straight on to the caller's table: text
// lines, comments, cancel state, errors and break questions; and the break
// function the caller calls back.
#include "engine/base/operstatistic.h"
#include "engine/base/platformlink.h"

JRV_STATUS COperStatistic::Teletype(uint32_t a, uint32_t b, const char* text, int32_t kind) {
  if (m_pFuncs && m_pFuncs->Teletype) m_pFuncs->Teletype(m_hHost, a, b, text, kind);
  return JRV_OK;
}

JRV_STATUS COperStatistic::Teletype(const char* text) { return Teletype(1, 0xFFFFFFFFu, text, 0); }

JRV_STATUS COperStatistic::SetComment(uint32_t a, uint32_t b, const char* text) {
  if (m_pFuncs && m_pFuncs->SetComment) m_pFuncs->SetComment(m_hHost, a, b, text);
  return JRV_OK;
}

uint32_t COperStatistic::AskBreakConfirmation(uint32_t code, int ask, int dataLoss) {
  if (code == 0) code = GetCurrentOperationCode();
  if (!m_pFuncs || !m_pFuncs->AskBreakConfirmation) return 0;
  return m_pFuncs->AskBreakConfirmation(code, ask, dataLoss);
}

uint8_t COperStatistic::GetBreakFlags() {
  return static_cast<uint8_t>(platform_link::GetBreakFlags());
}

void COperStatistic::EnableCancel() {
  if (m_pFuncs && m_pFuncs->EnableCancel) m_pFuncs->EnableCancel(m_hHost, 1);
}

void COperStatistic::DisableCancel() {
  if (m_pFuncs && m_pFuncs->EnableCancel) m_pFuncs->EnableCancel(m_hHost, 0);
}

void COperStatistic::SetOperError(uint32_t error) {
  if (m_pFuncs && m_pFuncs->SetOperationError)
    m_pFuncs->SetOperationError(m_hHost, m_curOper, error);
}

uint32_t BreakOperation(int request) {
  if (request)
    platform_link::SetBreak();
  else
    platform_link::MarkBroken();
  return 0;
}
