// SPDX-License-Identifier: GPL-2.0-or-later
// The operation manager's side of progress reporting: the status callback
// PutStat and the progress table handed to every progress object. Both
// start with do-nothing defaults, so every entry is always callable.
#pragma once
#include <cstdint>

#include "engine/api/progressfunctions.h"

// (status code, the status's data) -> ignored result.
using PUTSTAT_PROC = int32_t (*)(uint32_t code, void* data);

// Never null; a do-nothing callback until the manager installs its router.
extern PUTSTAT_PROC PutStat;

// The engine's progress table, starting with the defaults below; the
// caller's entries are copied over it. g_pProgressFuncs points at it.
extern PROGRESS_FUNCTIONS g_progressFuncs;
extern PROGRESS_FUNCTIONS* g_pProgressFuncs;

// The defaults of the eleven entries, in table order; each answers 0 but
// the break confirmation, which asks the host's question callback.
uint32_t EmptyProgressOpen(_PROGRESS_OPERATION_LIST* list, void** handle);
uint32_t EmptyProgressClose(void* handle);
uint32_t EmptyProgressSetOperation(void* handle, uint32_t operation);
uint32_t EmptyProgressSetPersent(void* handle, uint32_t kind, uint32_t percent);
uint32_t EmptyProgressSetComment(void* handle, uint32_t a, uint32_t b, const char* text);
uint32_t EmptyProgressTeletype(void* handle, uint32_t a, uint32_t b, const char* text,
                               int32_t kind);
uint32_t EmptyProgressRWStatistic(void* handle, uint32_t kind, _PROGRESS_RW_STATISTIC& statistic);
uint32_t EmptyProgressSetBreakCallback(PROGRESS_BREAK_PROC callback);
uint32_t EmptyProgressAskBreakConfirmation(uint32_t operation, int ask, int dataLoss);
uint32_t EmptyProgressEnableCancel(void* handle, int enable);
uint32_t EmptyProgressSetOperationError(void* handle, uint32_t operation, uint32_t error);
