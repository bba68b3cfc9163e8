// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/exfat/exfat_upcase.h"

#include "compat/omvl/src/fat/fat_names.h"
#include "prim/byteorder.h"

namespace omvl::exfat {

namespace {

constexpr uint32_t kUnits = 0x10000;
constexpr uint16_t kRunMark = 0xFFFF;
// Shorter stretches of units that map to themselves are cheaper written
// out than as a run.
constexpr uint32_t kShortestRun = 3;

std::vector<uint8_t> Build() {
  std::vector<uint8_t> out;
  auto unit = [&](uint16_t v) {
    uint8_t b[2];
    le::put<uint16_t>(b, v);
    out.push_back(b[0]);
    out.push_back(b[1]);
  };
  uint32_t c = 0;
  while (c < kUnits) {
    uint32_t run = 0;
    while (c + run < kUnits && fat::UpCase(char16_t(c + run)) == char16_t(c + run)) ++run;
    // A unit 0xFFFF written out would read as the run mark.
    if (run >= kShortestRun || c + run == kUnits) {
      unit(kRunMark);
      unit(uint16_t(run));
      c += run;
    } else if (run > 0) {
      for (uint32_t i = 0; i < run; ++i) unit(uint16_t(c + i));
      c += run;
    } else {
      unit(uint16_t(fat::UpCase(char16_t(c))));
      ++c;
    }
  }
  return out;
}

}  // namespace

const std::vector<uint8_t>& UpCaseTable() {
  static const std::vector<uint8_t> table = Build();
  return table;
}

}  // namespace omvl::exfat
