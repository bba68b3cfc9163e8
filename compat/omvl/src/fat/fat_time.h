// SPDX-License-Identifier: GPL-2.0-or-later
// FAT dates and times (local time by convention; this library takes them
// as UTC) against the library's 100 ns ticks since 1601-01-01.
#pragma once
#include <cstdint>

namespace omvl::fat {

struct FatStamp {
  uint16_t date = 0;
  uint16_t time = 0;
  uint8_t tenths = 0;  // 10 ms units, 0..199
};

// Times outside 1980..2107 are clamped to the nearest end.
FatStamp ToFatStamp(uint64_t ticks);
// 0 for a zero or invalid date.
uint64_t FromFatStamp(uint16_t date, uint16_t time, uint8_t tenths);
// Now, as ticks.
uint64_t NowTicks();

}  // namespace omvl::fat
