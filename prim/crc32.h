// SPDX-License-Identifier: GPL-2.0-or-later
// CRC-32, the one implementation in the tree. The standard form is the one
// zlib, Ethernet and the GPT compute (ISO-HDLC: reflected polynomial
// 0xEDB88320, register and result complemented); the same reflected,
// table-driven algorithm serves any other reversed polynomial (CRC-32C is
// 0x82F63B78) through a table the caller builds once with MakeTable. The
// named entry points of the engine's services call it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace crc32 {

// The reversed polynomial of the standard CRC-32.
inline constexpr uint32_t kPolynomial = 0xEDB88320u;

// The 256-entry reflected table of a reversed polynomial.
constexpr std::array<uint32_t, 256> MakeTable(uint32_t reversedPolynomial) {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? reversedPolynomial ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

// The standard table, built by the compiler.
inline constexpr std::array<uint32_t, 256> kTable = MakeTable(kPolynomial);

// The CRC of `length` bytes by `table` continuing `previous`: 0 starts a new
// CRC, and passing the CRC of a first piece continues it over the next one.
inline uint32_t Compute(const uint32_t* table, const void* data, size_t length,
                        uint32_t previous = 0) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = ~previous;
  for (size_t i = 0; i < length; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

// The standard CRC-32 of `length` bytes, continuing `previous` as above.
inline uint32_t Compute(const void* data, size_t length, uint32_t previous = 0) {
  return Compute(kTable.data(), data, length, previous);
}

// CRC-32C (Castagnoli), the checksum of newer on-disk formats: the same
// algorithm over the reversed polynomial 0x82F63B78.
inline constexpr uint32_t kCastagnoliPolynomial = 0x82F63B78u;
inline constexpr std::array<uint32_t, 256> kCastagnoliTable = MakeTable(kCastagnoliPolynomial);

inline uint32_t ComputeC(const void* data, size_t length, uint32_t previous = 0) {
  return Compute(kCastagnoliTable.data(), data, length, previous);
}

}  // namespace crc32
