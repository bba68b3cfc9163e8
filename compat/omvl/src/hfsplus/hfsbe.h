// SPDX-License-Identifier: GPL-2.0-or-later
// Big-endian fields of HFS+ records. Everything HFS+ keeps on disk is
// big-endian (only the journal header follows the writer's byte order);
// fields are read and written byte by byte, so records may sit at any
// offset of a node buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace omvl::hfs::be {

template <typename T>
inline T get(const void* p) {
  static_assert(std::is_integral_v<T>);
  const auto* b = static_cast<const uint8_t*>(p);
  std::make_unsigned_t<T> v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<std::make_unsigned_t<T>>((v << 8) | b[i]);
  return static_cast<T>(v);
}

template <typename T>
inline void put(void* p, T value) {
  static_assert(std::is_integral_v<T>);
  auto* b = static_cast<uint8_t*>(p);
  const uint64_t v = static_cast<std::make_unsigned_t<T>>(value);
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(v >> (8 * (sizeof(T) - 1 - i)));
}

inline uint16_t u16(const void* p) { return get<uint16_t>(p); }
inline uint32_t u32(const void* p) { return get<uint32_t>(p); }
inline uint64_t u64(const void* p) { return get<uint64_t>(p); }

template <typename T>
struct Field {
  uint8_t raw[sizeof(T)];
  operator T() const { return get<T>(raw); }
  Field& operator=(T v) { put<T>(raw, v); return *this; }
};
static_assert(sizeof(Field<uint32_t>) == 4 && alignof(Field<uint64_t>) == 1);

using U16 = Field<uint16_t>;
using U32 = Field<uint32_t>;
using U64 = Field<uint64_t>;
using I16 = Field<int16_t>;

}  // namespace omvl::hfs::be
