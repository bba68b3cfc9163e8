// SPDX-License-Identifier: GPL-2.0-or-later
// Keeping the display awake while the engine applies a step.
#pragma once
#include <cstdint>

// 1 while the assertion is held.
extern int bDisablePowerChange;
extern uint32_t noSleepAssertionID;

// on non-zero takes the assertion, 0 releases it; nothing happens when the
// state already is the one asked for. 0, or 1 when the change failed (the
// state is then kept).
int ChangePowerSafeMode(int on);
