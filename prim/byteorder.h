// SPDX-License-Identifier: GPL-2.0-or-later
// Byte order of on-disk and wire records: little-endian (le::) for the
// engine's records, the partition tables and most file systems, big-endian
// (be::) for HFS+ and the Apple partition map.
//
// Records are byte arrays or packed structs; fields are read and written
// through these helpers so that no misaligned pointer is ever dereferenced
// and the byte order is right on any host.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace le {

template <typename T>
inline T get(const void* p) {
  static_assert(std::is_integral_v<T>);
  const auto* b = static_cast<const uint8_t*>(p);
  std::make_unsigned_t<T> v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::make_unsigned_t<T>>(b[i]) << (8 * i);
  return static_cast<T>(v);
}

template <typename T>
inline void put(void* p, T value) {
  static_assert(std::is_integral_v<T>);
  auto* b = static_cast<uint8_t*>(p);
  auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint16_t u16(const void* p) { return get<uint16_t>(p); }
inline uint32_t u32(const void* p) { return get<uint32_t>(p); }
inline uint64_t u64(const void* p) { return get<uint64_t>(p); }

// A little-endian integer stored in a packed record. Reading and writing go
// byte by byte, so the field may sit at any offset.
template <typename T>
struct Field {
  uint8_t raw[sizeof(T)];
  operator T() const { return get<T>(raw); }
  Field& operator=(T v) {
    put<T>(raw, v);
    return *this;
  }
};
static_assert(sizeof(Field<uint32_t>) == 4 && alignof(Field<uint64_t>) == 1);

using U16 = Field<uint16_t>;
using U32 = Field<uint32_t>;
using U64 = Field<uint64_t>;
using I16 = Field<int16_t>;
using I32 = Field<int32_t>;
using I64 = Field<int64_t>;

}  // namespace le

namespace be {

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
  for (size_t i = 0; i < sizeof(T); ++i)
    b[i] = static_cast<uint8_t>(v >> (8 * (sizeof(T) - 1 - i)));
}

inline uint16_t u16(const void* p) { return get<uint16_t>(p); }
inline uint32_t u32(const void* p) { return get<uint32_t>(p); }
inline uint64_t u64(const void* p) { return get<uint64_t>(p); }

// A big-endian integer stored in a packed record, read and written byte by
// byte like le::Field.
template <typename T>
struct Field {
  uint8_t raw[sizeof(T)];
  operator T() const { return get<T>(raw); }
  Field& operator=(T v) {
    put<T>(raw, v);
    return *this;
  }
};
static_assert(sizeof(Field<uint32_t>) == 4 && alignof(Field<uint64_t>) == 1);

using U16 = Field<uint16_t>;
using U32 = Field<uint32_t>;
using U64 = Field<uint64_t>;
using I16 = Field<int16_t>;
using I32 = Field<int32_t>;
using I64 = Field<int64_t>;

}  // namespace be
