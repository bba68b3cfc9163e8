// SPDX-License-Identifier: GPL-2.0-or-later
// The time a script's banner names. The system clock, unless a test puts a
// fixed one in its place, so that a generated script can be compared with
// a reviewed copy byte for byte.
#pragma once
#include <ctime>

namespace ScriptClock {

using NowFunction = time_t (*)();

time_t Now();
// Returns the function it replaced; null restores the system clock.
NowFunction Replace(NowFunction now);

}  // namespace ScriptClock
