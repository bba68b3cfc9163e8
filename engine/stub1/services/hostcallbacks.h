// SPDX-License-Identifier: GPL-2.0-or-later
// The host's own callbacks as it registers them: its question callback
// (null until action code 257) and its status callback (code 275; kept,
// never called: status reaches the host through the progress functions).
// The engine's routers (manager/callbacks.h) and the progress defaults
// forward to them.
#pragma once

#include "engine/base/enginestate.h"

extern CRITANS_PROC ExternCritAns;
extern void* ExternPutStat;
