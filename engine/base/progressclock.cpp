// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/progressclock.h"

#include "engine/base/timehelpers.h"
#include "engine/platform/bioclock.h"

namespace {
int64_t SystemTime() { return GetTime(); }
}  // namespace

PROGRESS_TIME_PROC g_progressTime = SystemTime;
PROGRESS_SECOND_PROC g_progressSecond = GetSTime;
