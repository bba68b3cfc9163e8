// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/progresstable.h"

namespace {
int32_t IdlePutStat(uint32_t, void*) { return 0; }
}  // namespace

// Starts at the idle handler, so a call made before another one is assigned returns 0 rather than
// jumping through null.
PUTSTAT_PROC PutStat = IdlePutStat;

// Returns 0 without writing through the void** argument, so the caller's variable keeps its
// earlier value.
uint32_t EmptyProgressOpen(_PROGRESS_OPERATION_LIST*, void**) { return 0; }
uint32_t EmptyProgressClose(void*) { return 0; }
uint32_t EmptyProgressSetOperation(void*, uint32_t) { return 0; }
uint32_t EmptyProgressSetPersent(void*, uint32_t, uint32_t) { return 0; }
uint32_t EmptyProgressSetComment(void*, uint32_t, uint32_t, const char*) { return 0; }
uint32_t EmptyProgressTeletype(void*, uint32_t, uint32_t, const char*, int32_t) { return 0; }
uint32_t EmptyProgressRWStatistic(void*, uint32_t, _PROGRESS_RW_STATISTIC&) { return 0; }
// The callback is dropped, not stored, so none of these defaults can ever call it.
uint32_t EmptyProgressSetBreakCallback(PROGRESS_BREAK_PROC) { return 0; }
uint32_t EmptyProgressAskBreakConfirmation(uint32_t, int, int) { return 0; }
uint32_t EmptyProgressEnableCancel(void*, int) { return 0; }
uint32_t EmptyProgressSetOperationError(void*, uint32_t, uint32_t) { return 0; }

// Filled by position, so the order must follow the struct's members. EmptyProgressSetPersent and
// EmptyProgressSetOperationError share a signature, so swapping them would still compile.
PROGRESS_FUNCTIONS g_progressFuncs = {
    EmptyProgressOpen,         EmptyProgressClose,
    EmptyProgressSetOperation, EmptyProgressSetPersent,
    EmptyProgressSetComment,   EmptyProgressTeletype,
    EmptyProgressRWStatistic,  EmptyProgressSetBreakCallback,
    EmptyProgressAskBreakConfirmation, EmptyProgressEnableCancel,
    EmptyProgressSetOperationError,
};
// Not const, so one assignment switches callers that go through it to another table.
PROGRESS_FUNCTIONS* g_pProgressFuncs = &g_progressFuncs;
