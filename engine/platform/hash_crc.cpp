// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/hash_crc.h"

namespace {

struct CrcTable {
  uint32_t entry[256];
  CrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      entry[i] = c;
    }
  }
};

}  // namespace

// A function-local static: built once on first use, and safe should two
// threads ever ask at the same time.
const uint32_t* CRCinit() {
  static const CrcTable table;
  return table.entry;
}

uint32_t CRCget(const void* data, uint32_t length, uint32_t previous) {
  if (!data) return previous;
  const uint32_t* table = CRCinit();
  const auto* b = static_cast<const uint8_t*>(data);
  uint32_t reg = ~previous;
  for (uint32_t i = 0; i < length; ++i) reg = table[(reg ^ b[i]) & 0xFF] ^ (reg >> 8);
  return ~reg;
}
