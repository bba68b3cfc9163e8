// SPDX-License-Identifier: GPL-2.0-or-later
// The clocks that progress reports read. They are pointers so that tests
// can step time by hand; the engine never changes them.
#pragma once
#include <cstdint>

// Seconds since 1970 for start times, estimates and rates (GetTime).
using PROGRESS_TIME_PROC = int64_t (*)();
// The platform's whole second that limits repeated reports (GetSTime once
// the disk layer is linked in).
using PROGRESS_SECOND_PROC = uint32_t (*)();

extern PROGRESS_TIME_PROC g_progressTime;
extern PROGRESS_SECOND_PROC g_progressSecond;

inline int64_t ProgressNow() { return g_progressTime(); }
inline uint32_t ProgressSecond() { return g_progressSecond(); }
