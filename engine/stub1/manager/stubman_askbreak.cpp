// SPDX-License-Identifier: GPL-2.0-or-later
// The manager's break question, answered by the caller through the current
// progress object.
#include "engine/base/operstatistic.h"
#include "engine/stub1/manager/stubman.h"

uint32_t CStubMan::stub1AskBreakConfirmation(uint32_t code, const BreakQuestion& question) {
  COperStatistic* stat = g_pOperStat;
  if (!stat) return 0;
  return stat->AskBreakConfirmation(code, question.ask ? 1 : 0, question.dataLoss ? 1 : 0);
}
