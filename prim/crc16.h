// SPDX-License-Identifier: GPL-2.0-or-later
// CRC-16/CCITT as ECMA-167 (UDF) uses it for its descriptor tags: the
// polynomial x^16 + x^12 + x^5 + 1 (0x1021), most significant bit first,
// register starting at 0 and no final inversion (the XMODEM form; Python's
// binascii.crc_hqx computes the same).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace crc16 {

inline constexpr uint16_t kCcittPolynomial = 0x1021;

// The 256-entry table of a polynomial taken most significant bit first.
constexpr std::array<uint16_t, 256> MakeTable(uint16_t polynomial) {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 8;
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? ((c << 1) ^ polynomial) : (c << 1);
    t[i] = static_cast<uint16_t>(c);
  }
  return t;
}

inline constexpr std::array<uint16_t, 256> kCcittTable = MakeTable(kCcittPolynomial);

// The CRC of `length` bytes continuing `previous` (0 starts a new one).
inline uint16_t Ccitt(const void* data, size_t length, uint16_t previous = 0) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint16_t c = previous;
  for (size_t i = 0; i < length; ++i)
    c = static_cast<uint16_t>(kCcittTable[((c >> 8) ^ p[i]) & 0xFF] ^ (c << 8));
  return c;
}

}  // namespace crc16
