// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/services/progressstub1.h"

#include <cmath>
#include <cstring>

#include "engine/base/operstatistic.h"
#include "engine/base/progressclock.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/stub1/services/progresstable.h"

namespace {

// RWStat records that leave the run's totals unset carry this tag; their
// overall rate would mean nothing.
constexpr uint32_t kRWStatTagNoTotals = 513;

uint64_t Rate(uint64_t bytes, uint32_t hundredths) {
  return hundredths ? bytes * 100u / hundredths : 0;
}

void StatisticFromRWStat(_PROGRESS_RW_STATISTIC& rec) {
  std::memset(&rec, 0, sizeof rec);
  const uint32_t readTime = RWStat.readTime;
  const uint32_t writeTime = RWStat.writeTime;
  const uint64_t processed = RWStat.processedBytes;
  rec.readTime = readTime;
  rec.writeTime = writeTime;
  rec.readRate = Rate(RWStat.bytesRead, readTime);
  rec.writeRate = Rate(RWStat.bytesWritten, writeTime);
  rec.bytesRead = RWStat.bytesRead;
  rec.bytesWritten = RWStat.bytesWritten;
  rec.bytesProcessed = processed;
  rec.totalBytes = RWStat.totalBytes;
  const int64_t seconds =
      ProgressNow() - static_cast<int64_t>(static_cast<uint32_t>(RWStat.startTime));
  rec.overallRate = seconds != 0 ? processed / static_cast<uint64_t>(seconds) : 0;
  if (RWStat.tag == kRWStatTagNoTotals) {
    rec.overallRate = 0;
    rec.bytesProcessed = 0;
    rec.totalBytes = 0;
  }
}

bool IsWholeRange(float rangeStart, float rangeEnd) {
  return std::trunc(rangeStart) <= 0.0f && std::trunc(rangeEnd) >= 100.0f;
}

void ReportInRange(COperStatistic* stat, float percent, _PROGRESS_RW_STATISTIC* statistic,
                   float rangeStart, float rangeEnd) {
  if (IsWholeRange(rangeStart, rangeEnd)) {
    stat->SetOperPercent(percent, statistic);
    return;
  }
  stat->SetOperPercent(rangeStart + percent * ((rangeEnd - rangeStart) / 100.0f), statistic);
  stat->SetSubOperPercent(percent);
}

}  // namespace

void stub1SetOperPercent(float percent, float rangeStart, float rangeEnd) {
  COperStatistic* stat = g_pOperStat;
  if (!stat) return;
  _PROGRESS_RW_STATISTIC rec;
  _PROGRESS_RW_STATISTIC* statistic = nullptr;
  if (RWStat.flags & RWSTAT_ATTACH_TO_PROGRESS) {
    StatisticFromRWStat(rec);
    statistic = &rec;
  }
  ReportInRange(stat, percent, statistic, rangeStart, rangeEnd);
}

void stub1SetOperStatistic(float percent, _PROGRESS_RW_STATISTIC* statistic, float rangeStart,
                           float rangeEnd) {
  if (COperStatistic* stat = g_pOperStat)
    ReportInRange(stat, percent, statistic, rangeStart, rangeEnd);
}

void stub1SetSubOperPercent(float percent) {
  if (COperStatistic* stat = g_pOperStat) stat->SetSubOperPercent(percent);
}

void stub1NewSubOperation() {
  if (COperStatistic* stat = g_pOperStat) stat->SetSubOperation();
}

void stub1PutStatPercentLimits(float rangeStart, float rangeEnd) {
  PutStat(21, &rangeStart);
  PutStat(37, &rangeEnd);
}
