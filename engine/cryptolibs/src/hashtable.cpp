// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/cryptolibs/src/hashtable.h"

namespace CRYPTO {

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}

}  // namespace

// Built by the compiler, so it is ready before any constructor runs.
constinit const std::array<uint32_t, 256> g_pHashTable = MakeTable();

uint32_t HashCrc32(const void* data, uint32_t length) {
  const auto* b = static_cast<const uint8_t*>(data);
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < length; ++i) crc = g_pHashTable[(crc ^ b[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace CRYPTO
