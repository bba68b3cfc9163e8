// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/base/crc32calc.h"

#include <cstddef>

namespace VIM {

void Crc32Calculator::GenerateCrc32Table(uint32_t polynomial, uint32_t* table) {
  if (!table) return;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ polynomial : c >> 1;
    table[i] = c;
  }
}

uint32_t Crc32Calculator::CalcucateChecksum(const uint32_t* table, const void* data,
                                            uint32_t length, uint32_t crc) {
  return CalcucateChecksum(table, data, length, nullptr, 0, crc);
}

uint32_t Crc32Calculator::CalcucateChecksum(const uint32_t* table, const void* data,
                                            uint32_t length, const void* hole, uint32_t holeLength,
                                            uint32_t crc) {
  if (!table || !data) return crc;
  const auto* p = static_cast<const uint8_t*>(data);
  // The hole as offsets into data, so no pointer outside either object is
  // ever formed or compared.
  const uintptr_t base = reinterpret_cast<uintptr_t>(p);
  const uintptr_t h = reinterpret_cast<uintptr_t>(hole);
  uint64_t holeFrom = 0, holeTo = 0;
  if (hole && holeLength && h + holeLength > base && h < base + length) {
    holeFrom = h > base ? h - base : 0;
    holeTo = h + holeLength - base;
  }
  uint32_t c = ~crc;
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t b = (i >= holeFrom && i < holeTo) ? 0 : p[i];
    c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  }
  return ~c;
}

}  // namespace VIM
