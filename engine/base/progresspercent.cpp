// SPDX-License-Identifier: GPL-2.0-or-later
// The three percent setters of the progress object. A changed value is
// always reported; an unchanged one at most once per second, so that the
// caller's times keep moving while an operation stalls.
#include <cmath>
#include <cstring>

#include "engine/base/operstatistic.h"
#include "engine/base/progressclock.h"
#include "engine/base/timehelpers.h"

namespace {

// The percent as the table's integer, truncated toward zero. Values that
// have no integer form (not a number, beyond 64 bits) give 0 rather than
// an undefined conversion.
uint32_t PercentToU32(float percent) {
  if (!(std::fabs(percent) < 9.2e18f)) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(percent));
}

}  // namespace

bool COperStatistic::IsTimeToUpdate() {
  const uint64_t second = ProgressSecond();
  if (second == m_lastUpdateSecond) return false;
  m_lastUpdateSecond = second;
  return true;
}

bool COperStatistic::ShouldReport(float stored, float value) {
  // Not-a-number compares unequal to everything, itself included.
  if (!(value == stored)) return true;
  return IsTimeToUpdate();
}

void COperStatistic::Report(uint32_t kind, float percent, int64_t start,
                            const _PROGRESS_RW_STATISTIC* statistic) {
  if (m_pFuncs && m_pFuncs->SetPercent) m_pFuncs->SetPercent(m_hHost, kind, PercentToU32(percent));

  _PROGRESS_RW_STATISTIC rec;
  if (statistic)
    std::memcpy(&rec, statistic, sizeof rec);
  else
    std::memset(&rec, 0, sizeof rec);
  uint32_t eh = 0, em = 0, es = 0, rh = 0, rm = 0, rs = 0;
  GetEstimatedTime(static_cast<uint64_t>(start), static_cast<uint64_t>(ProgressNow()), percent, &eh,
                   &em, &es, &rh, &rm, &rs);
  rec.elapsedHours = eh;
  rec.elapsedMinutes = em;
  rec.elapsedSeconds = es;
  rec.remainingHours = rh;
  rec.remainingMinutes = rm;
  rec.remainingSeconds = rs;

  if (m_pFuncs && m_pFuncs->RWStatistic) m_pFuncs->RWStatistic(m_hHost, kind, rec);
}

JRV_STATUS COperStatistic::SetMainPercent(float percent) {
  if (ShouldReport(m_mainPercent, percent)) {
    m_mainPercent = percent;
    Report(PROGRESS_KIND_MAIN, percent, m_openTime, nullptr);
  }
  return JRV_OK;
}

float COperStatistic::GetMainPercent() { return m_mainPercent; }

JRV_STATUS COperStatistic::SetOperPercent(float percent, _PROGRESS_RW_STATISTIC* statistic) {
  if (ShouldReport(m_operPercent, percent)) {
    m_operPercent = percent;
    Report(PROGRESS_KIND_OPERATION, percent, m_operStartTime, statistic);
  }
  // The main percent follows the operation percent whether or not this one
  // was reported: each operation is an equal share of the run.
  if (m_operCount == 0) m_operCount = 1;
  const float main = static_cast<float>(m_curOper * 100u / m_operCount) +
                     percent / static_cast<float>(m_operCount);
  SetMainPercent(main);
  return JRV_OK;
}

float COperStatistic::GetOperPercent() { return m_operPercent; }

JRV_STATUS COperStatistic::SetSubOperPercent(float percent) {
  if (percent < 0.0f) percent = m_operPercent;
  if (ShouldReport(m_subOperPercent, percent)) {
    m_subOperPercent = percent;
    Report(PROGRESS_KIND_SUBOPERATION, percent, m_subOperStartTime, nullptr);
  }
  return JRV_OK;
}
