// SPDX-License-Identifier: GPL-2.0-or-later
// Numbers to text and back for headers and descriptors (see vimutils.h).
#include <cstring>

#include "engine/imagemgm/src/base/vimutils.h"

namespace VIM {

namespace {

// Turns integers into digits and digits into integers for radix 8, 10 and 16. num2str gathers
// digits from the low end in a local array, then copies them out reversed behind the zero padding.
// str2num accumulates what DigitValue accepts and afterwards detects overflow from the digit count
// and, for decimal and octal, from the text of the largest value.
int DigitValue(char c, uint8_t radix) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (radix == 16 && c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (radix == 16 && c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  return v >= 0 && v < radix ? v : -1;
}

// The largest value of a width as text, for radix 10 and 8; null for a
// width the radix does not know.
const char* LimitText(uint8_t radix, uint8_t width) {
  static const char* const kDecimal[] = {"255", "65535", "4294967295", "18446744073709551615"};
  static const char* const kOctal[] = {"377", "177777", "37777777777", "1777777777777777777777"};
  int slot = width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : width == 8 ? 3 : -1;
  if (slot < 0) return nullptr;
  return radix == 10 ? kDecimal[slot] : kOctal[slot];
}

}  // namespace

uint32_t num2str(uint64_t value, char* buffer, uint32_t capacity, uint32_t minWidth, uint8_t radix,
                 bool upper) {
  if (!buffer) return 0;
  char digits[22];  // 2^64 - 1 in octal
  uint32_t n = 0;
  if (radix == 8 || radix == 10 || radix == 16) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // The body runs before the test so that 0 still yields one digit.
    do {
      digits[n++] = set[value % radix];
      value /= radix;
    } while (value != 0);
  }
  if (n == 0) digits[n++] = '0';
  const uint32_t width = minWidth > n ? minWidth : n;
  // Tested before the first write, so a buffer that is too small is left untouched.
  if (width > capacity) return 0;
  uint32_t at = 0;
  while (at < width - n) buffer[at++] = '0';
  while (n > 0) buffer[at++] = digits[--n];
  return width;
}

uint32_t str2num(const char* text, uint32_t maxChars, uint64_t* result, uint8_t radix,
                 uint8_t width) {
  uint64_t scratch;
  if (!result) result = &scratch;
  *result = 0;
  if (!text) return 0;
  const char* limit = nullptr;
  uint32_t maxDigits = 0;
  if (radix == 10 || radix == 8) {
    limit = LimitText(radix, width);
    if (!limit) return 0;
    maxDigits = static_cast<uint32_t>(std::strlen(limit));
  } else if (radix == 16) {
    // Two hex digits fill a byte exactly, so the count alone bounds the value and no limit text is
    // needed.
    maxDigits = 2u * width;
  } else {
    return 0;
  }
  uint32_t count = 0;
  uint64_t value = 0;
  while (count < maxChars && DigitValue(text[count], radix) >= 0) {
    value = value * radix + static_cast<uint64_t>(DigitValue(text[count], radix));
    ++count;
  }
  // Leading zeros count as digits: 0255 is refused for width 1, whose limit 255 has three.
  if (count > maxDigits) return 0;
  // Digit strings of equal length sort like the numbers they spell, so 256 is refused against 255.
  // This also catches a 64-bit value that wrapped in the loop.
  if (limit && count == maxDigits && std::strncmp(text, limit, count) > 0) return 0;
  *result = value;
  return count;
}

}  // namespace VIM
