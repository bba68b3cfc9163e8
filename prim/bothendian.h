// SPDX-License-Identifier: GPL-2.0-or-later
// Both-endian fields of ISO 9660 (ECMA-119): a value written little-endian
// and then again big-endian, so that readers of either order take it
// directly.
#pragma once
#include <cstdint>

#include "prim/byteorder.h"

namespace both {

// Writes the field at p: 2 * sizeof(T) bytes.
template <typename T>
inline void put(void* p, T value) {
  le::put<T>(p, value);
  be::put<T>(static_cast<uint8_t*>(p) + sizeof(T), value);
}

}  // namespace both
