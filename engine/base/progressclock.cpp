// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/progressclock.h"

#include "engine/base/timehelpers.h"

namespace {
int64_t SystemTime() { return GetTime(); }
// The disk layer puts its own clock here when it is linked in.
uint32_t SystemSecond() { return static_cast<uint32_t>(GetTime()); }
}  // namespace

PROGRESS_TIME_PROC g_progressTime = SystemTime;
PROGRESS_SECOND_PROC g_progressSecond = SystemSecond;
