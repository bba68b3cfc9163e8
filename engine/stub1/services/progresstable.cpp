// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/services/progresstable.h"

#include "engine/stub1/services/hostcallbacks.h"

namespace {
int32_t IdlePutStat(uint32_t, void*) { return 0; }
}  // namespace

PUTSTAT_PROC PutStat = IdlePutStat;

uint32_t EmptyProgressOpen(_PROGRESS_OPERATION_LIST*, void**) { return 0; }
uint32_t EmptyProgressClose(void*) { return 0; }
uint32_t EmptyProgressSetOperation(void*, uint32_t) { return 0; }
uint32_t EmptyProgressSetPersent(void*, uint32_t, uint32_t) { return 0; }
uint32_t EmptyProgressSetComment(void*, uint32_t, uint32_t, const char*) { return 0; }
uint32_t EmptyProgressTeletype(void*, uint32_t, uint32_t, const char*, int32_t) { return 0; }
uint32_t EmptyProgressRWStatistic(void*, uint32_t, _PROGRESS_RW_STATISTIC&) { return 0; }
uint32_t EmptyProgressSetBreakCallback(PROGRESS_BREAK_PROC) { return 0; }
// A host that registered only its question callback still hears every
// break request: the break question goes to it with the kind of break
// (4 just tell, 2 data may be lost, 0 plain). Without a callback nobody can
// agree, so the operation goes on.
uint32_t EmptyProgressAskBreakConfirmation(uint32_t, int ask, int dataLoss) {
  enum : uint32_t { kAskBreak = 3, kBreakPlain = 0, kBreakLosesData = 2, kBreakNoQuestion = 4 };
  uint32_t kind = !ask ? kBreakNoQuestion : dataLoss ? kBreakLosesData : kBreakPlain;
  if (!ExternCritAns) return 0;
  return static_cast<uint32_t>(ExternCritAns(kAskBreak, &kind));
}
uint32_t EmptyProgressEnableCancel(void*, int) { return 0; }
uint32_t EmptyProgressSetOperationError(void*, uint32_t, uint32_t) { return 0; }

PROGRESS_FUNCTIONS g_progressFuncs = {
    EmptyProgressOpen,
    EmptyProgressClose,
    EmptyProgressSetOperation,
    EmptyProgressSetPersent,
    EmptyProgressSetComment,
    EmptyProgressTeletype,
    EmptyProgressRWStatistic,
    EmptyProgressSetBreakCallback,
    EmptyProgressAskBreakConfirmation,
    EmptyProgressEnableCancel,
    EmptyProgressSetOperationError,
};
PROGRESS_FUNCTIONS* g_pProgressFuncs = &g_progressFuncs;
