// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/reg/src/regconvert.h"

#include <cctype>

#include "prim/byteorder.h"

// Converts names one character at a time, with no code page or surrogate handling, and compares
// byte ranges by upcasing only the bytes that differ.
void Reg_Convert(uint32_t direction, const void* source, uint32_t length, void* target,
                 uint32_t capacity, uint32_t* produced, bool keepZeros) {
  const auto* from = static_cast<const uint8_t*>(source);
  auto* to = static_cast<uint8_t*>(target);
  uint32_t copied = 0;
  if (direction == REG_CONVERT_TO_WIDE) {
    while (copied < capacity && copied < length && (keepZeros || from[copied] != 0)) {
      if (to) le::put<uint16_t>(to + 2 * size_t{copied}, from[copied]);
      ++copied;
    }
    uint32_t units = copied;
    // The closing zero needs a free unit: two characters with capacity 3 produce 6 bytes, with
    // capacity 2 only 4 and no zero.
    if (copied < capacity) {
      if (to) le::put<uint16_t>(to + 2 * size_t{copied}, 0);
      ++units;
    }
    if (produced) *produced = 2 * units;
    return;
  }
  while (copied < capacity && copied < length) {
    const uint16_t unit = le::u16(from + 2 * size_t{copied});
    if (!keepZeros && unit == 0) break;
    // The high byte is dropped, so 0x0141 becomes 0x41.
    if (to) to[copied] = static_cast<uint8_t>(unit);
    ++copied;
  }
  if (copied < capacity && to) to[copied] = 0;
  if (produced) *produced = copied;
}

int memicmp(const void* first, const void* second, uint32_t count) {
  const auto* a = static_cast<const unsigned char*>(first);
  const auto* b = static_cast<const unsigned char*>(second);
  for (uint32_t i = 0; i < count; ++i) {
    if (a[i] == b[i]) continue;
    // The bytes are unsigned because toupper does not accept negative values other than EOF.
    const int d = std::toupper(a[i]) - std::toupper(b[i]);
    if (d != 0) return d;
  }
  return 0;
}
