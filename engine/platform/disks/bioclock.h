// SPDX-License-Identifier: GPL-2.0-or-later
// The platform layer's clock.
#pragma once
#include <cstdint>

// Seconds since 1970; 0 when the clock cannot be read.
uint32_t GetSTime();

// Hundredths of a second (seconds × 100 + microseconds / 10,000), wrapping
// at 32 bits; 0 when the clock cannot be read.
uint32_t GtHsTime();
