// SPDX-License-Identifier: GPL-2.0-or-later
// Upper case of UTF-16 code units for the strings service: a fixed table of
// twelve ranges, so that case folding does not follow the host's locale.
#pragma once
#include <cstdint>

namespace omvlapi {

struct TowupperTable {
  // first code unit, last code unit, index of the first result
  uint16_t ranges[12][3];
  uint16_t results[1251];
};

extern const TowupperTable towupper;

// The unit's upper case from the table; a unit no range holds stays as is.
uint16_t TowupperLookup(uint16_t unit);

}  // namespace omvlapi
