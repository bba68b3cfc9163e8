// SPDX-License-Identifier: GPL-2.0-or-later
// CRC-32 as zlib, Ethernet and the GPT compute it (ISO-HDLC: reflected
// polynomial 0xEDB88320, register and result complemented). The one
// implementation in the tree; the named entry points of the engine's
// services call it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace crc32 {

namespace detail {
constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
}  // namespace detail

// The 256-entry table, built by the compiler.
inline constexpr std::array<uint32_t, 256> kTable = detail::MakeTable();

// The CRC of `length` bytes continuing `previous`: 0 starts a new CRC, and
// passing the CRC of a first piece continues it over the next one.
inline uint32_t Compute(const void* data, size_t length, uint32_t previous = 0) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = ~previous;
  for (size_t i = 0; i < length; ++i) c = kTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace crc32
