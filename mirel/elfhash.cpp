// SPDX-License-Identifier: GPL-2.0-or-later
#include "mirel/mirel.h"

// The System V ABI's ELF hash; never 0, so 0 can mean "no hash", and never
// QM_NO_HANDLE, because the top four bits are always clear.
extern "C" uint32_t elfHash(const char* text) {
  if (!text) return 1;
  uint32_t h = 0;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    h = (h << 4) + *p;
    const uint32_t g = h & 0xF0000000u;
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  return h ? h : 1;
}
