// SPDX-License-Identifier: GPL-2.0-or-later
// The name the action log gives an action (actnames.cpp).
#pragma once
#include <cstdint>

// The engine's own for the physical codes, the message library's comment
// otherwise (null when it has none).
const char* getActLogName(uint32_t code);
