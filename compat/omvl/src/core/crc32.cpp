// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/core/crc32.h"

#include <array>

namespace omvl {
namespace {

// Computes the reflected CRC-32 by one table lookup per byte, the table being built at compile
// time; an earlier result given as previous continues that checksum, since the closing and opening
// inversions cancel out.
constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

uint32_t Crc32(const void* data, size_t length, uint32_t previous) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = ~previous;
  for (size_t i = 0; i < length; ++i) c = kTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace omvl
