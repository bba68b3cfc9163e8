// SPDX-License-Identifier: GPL-2.0-or-later
// The current time in the forms that logs and progress reports print.
// Local time comes from the engine's time service, not from the C library's
// time-zone functions.
#pragma once
#include <cstdint>
#include <ctime>

// Calendar breakdown (as gmtime) of seconds since 1970 into one static
// record shared by all callers; null for a negative count. Counts are
// 64-bit so that times after January 2038 convert too.
struct tm* ConvertTime(const int64_t* seconds);

// "dd.mm.yyyy hh:mm:ss" of the current local time into a buffer of at least
// 20 bytes; nothing for a null buffer.
void GetStrTime(char* buffer);

// The current UTC time: years since 1900, month 1 to 12, day, hours,
// minutes, seconds.
void GetTime(uint8_t& year, uint8_t& month, uint8_t& day, uint8_t& hours, uint8_t& minutes,
             uint8_t& seconds);

// The current UTC date as year << 16 | month << 8 | day; 0 when it cannot
// be converted.
uint32_t GetDate();

// Seconds since 1970.
int64_t GetTime();

// Estimated total seconds of an operation from its elapsed seconds and the
// percentage done.
uint64_t GetEstimatedTime(uint64_t elapsed, float percent);

// Elapsed and remaining time of an operation, each as hours within a day,
// minutes and seconds. Null outputs are skipped.
void GetEstimatedTime(uint64_t start, uint64_t now, float percent, uint32_t* elapsedHours,
                      uint32_t* elapsedMinutes, uint32_t* elapsedSeconds, uint32_t* remainingHours,
                      uint32_t* remainingMinutes, uint32_t* remainingSeconds);

// "Mac OS X"; nothing for a null buffer.
void LogGetOSVersion(char* buffer);
