// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/services/copyprogress.h"

#include "engine/stub1/services/progressstub1.h"

void OperationCopyProgress::Limits(float rangeStart, float rangeEnd) {
  stub1PutStatPercentLimits(rangeStart, rangeEnd);
}

void OperationCopyProgress::Percent(float percent, float rangeStart, float rangeEnd) {
  stub1SetOperStatistic(percent, nullptr, rangeStart, rangeEnd);
}
