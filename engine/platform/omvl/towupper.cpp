// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/omvl/towupper.h"

namespace omvlapi {

uint16_t TowupperLookup(uint16_t unit) {
  for (const auto& r : towupper.ranges) {
    if (r[0] > unit) break;  // ranges ascend: none further can hold it
    if (unit <= r[1]) return towupper.results[r[2] + (unit - r[0])];
  }
  return unit;
}

}  // namespace omvlapi
