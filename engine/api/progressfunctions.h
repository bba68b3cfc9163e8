// SPDX-License-Identifier: GPL-2.0-or-later
// The caller's progress table: eleven functions through which the progress
// object reports to the host. Only the answer of AskBreakConfirmation is
// used; every other result is ignored.
#pragma once
#include <cstdint>

struct _PROGRESS_OPERATION_LIST;
struct _PROGRESS_RW_STATISTIC;

// The engine's break function that the host calls to stop the operation.
using PROGRESS_BREAK_PROC = uint32_t (*)(int request);

enum : uint32_t {
  PROGRESS_KIND_MAIN = 0,
  PROGRESS_KIND_OPERATION = 1,
  PROGRESS_KIND_SUBOPERATION = 2,
};

// The kind of a teletype line (Teletype's last argument) that a host picks
// out of the others: a change the layout repair of a disk makes, or why it
// leaves the disk as it is. (The file-system library's lines are of kinds
// 0 and 1, the restart notices of kind 2.)
inline constexpr int32_t kTeletypeLayoutRepair = 3;

struct PROGRESS_FUNCTIONS {
  uint32_t (*Open)(_PROGRESS_OPERATION_LIST* list, void** handle);
  uint32_t (*Close)(void* handle);
  uint32_t (*SetOperation)(void* handle, uint32_t operation);
  uint32_t (*SetPercent)(void* handle, uint32_t kind, uint32_t percent);
  uint32_t (*SetComment)(void* handle, uint32_t a, uint32_t b, const char* text);
  uint32_t (*Teletype)(void* handle, uint32_t a, uint32_t b, const char* text, int32_t kind);
  uint32_t (*RWStatistic)(void* handle, uint32_t kind, _PROGRESS_RW_STATISTIC& statistic);
  uint32_t (*SetBreakCallback)(PROGRESS_BREAK_PROC callback);
  uint32_t (*AskBreakConfirmation)(uint32_t operation, int ask, int dataLoss);
  uint32_t (*EnableCancel)(void* handle, int enable);
  uint32_t (*SetOperationError)(void* handle, uint32_t operation, uint32_t error);
};
static_assert(sizeof(PROGRESS_FUNCTIONS) == 11 * sizeof(void*));
