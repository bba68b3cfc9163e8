// SPDX-License-Identifier: GPL-2.0-or-later
// The read/write statistic that goes with a percentage to the caller's
// progress table: transfer times, rates and byte counts of the running
// operation, and the elapsed and remaining time of the level reported.
#pragma once
#include <cstddef>

#include "prim/byteorder.h"

#pragma pack(push, 1)
struct _PROGRESS_RW_STATISTIC {
  le::U64 readTime;   // hundredths of a second
  le::U64 writeTime;  // hundredths of a second
  le::U64 readRate;   // bytes per second; 0 while nothing was timed
  le::U64 writeRate;
  le::U64 overallRate;  // bytes processed per second since the start
  le::U64 bytesRead;
  le::U64 bytesWritten;
  le::U64 bytesProcessed;
  le::U64 totalBytes;
  le::U32 elapsedHours;    // the six time words are hours within a day,
  le::U32 elapsedMinutes;  // minutes and seconds
  le::U32 elapsedSeconds;
  le::U32 remainingHours;
  le::U32 remainingMinutes;
  le::U32 remainingSeconds;
};
#pragma pack(pop)
static_assert(sizeof(_PROGRESS_RW_STATISTIC) == 96);
static_assert(offsetof(_PROGRESS_RW_STATISTIC, overallRate) == 32);
static_assert(offsetof(_PROGRESS_RW_STATISTIC, bytesRead) == 40);
static_assert(offsetof(_PROGRESS_RW_STATISTIC, bytesWritten) == 48);
static_assert(offsetof(_PROGRESS_RW_STATISTIC, totalBytes) == 64);
static_assert(offsetof(_PROGRESS_RW_STATISTIC, elapsedHours) == 72);
static_assert(offsetof(_PROGRESS_RW_STATISTIC, remainingHours) == 84);
