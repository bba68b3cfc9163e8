// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/services/hostcallbacks.h"

CRITANS_PROC ExternCritAns = nullptr;
void* ExternPutStat = nullptr;
