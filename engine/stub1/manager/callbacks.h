// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's own status and question routers. Every part of the engine
// reports through PutStat and asks through CritAns; stubInit points both
// at these routers. EmptyCritAns answers some questions itself (always, or
// from fixed defaults while the default-answer switch is on) and forwards
// the others to the host's callback, registered with action code 257.
#pragma once
#include <cstdint>

#include "engine/base/enginestate.h"
#include "engine/stub1/services/hostcallbacks.h"

int32_t EmptyCritAns(uint32_t code, void* data);
int32_t EmptyPutStat(uint32_t code, void* data);

namespace callbacks {
// The answer a question gets while the default-answer switch is on, or -1
// when it must still be asked.
int32_t DefaultAnswer(uint32_t code, const void* data);
// EmptyPutStat's bar state back to its start (between tests and runs).
void ResetPutStat();
}  // namespace callbacks
