// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/base/vmnumber.h"

namespace VM {

// Turns numbers into fixed-width digits and reads them back under a byte-width bound. Writing
// collects the digits lowest first in a scratch array, then pads and reverses them into the
// caller's buffer. Reading takes digits until the length, a foreign character or the bound stops
// it, testing the bound before each digit is added so the value cannot wrap.
uint32_t Num2Str(uint64_t value, char* buffer, uint32_t size, uint32_t width, uint8_t base,
                 bool upper) {
  if (!buffer) return 0;
  // Enough for each base: the longest case, the largest 64-bit value in octal, has 22 digits.
  char digits[64];
  uint32_t n = 0;
  const bool known = base == 8 || base == 10 || base == 16;
  const uint8_t radix = known ? base : 10;
  if (!known) value = 0;  // an unusable base writes the single digit 0
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // The body runs once even for 0, which gives the digit "0".
  do {
    digits[n++] = set[value % radix];
    value /= radix;
  } while (value != 0);
  // The width is a minimum and never cuts digits: 0x2a with width 4 in base 16 gives "002a", while
  // 0x12345 still takes 5 characters.
  const uint32_t field = width > n ? width : n;
  if (field > size) return 0;
  uint32_t at = 0;
  for (; at < field - n; ++at) buffer[at] = '0';
  while (n) buffer[at++] = digits[--n];
  return field;
}

namespace {

// The largest value of each width, for bases 10 and 8.
const char* LimitText(uint8_t base, uint8_t width) {
  const int slot = width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : width == 8 ? 3 : -1;
  if (slot < 0) return nullptr;
  static const char* const decimal[] = {"255", "65535", "4294967295", "18446744073709551615"};
  static const char* const octal[] = {"377", "177777", "37777777777", "1777777777777777777777"};
  if (base == 10) return decimal[slot];
  if (base == 8) return octal[slot];
  return nullptr;
}

// Answers -1 for a character that is no digit of this base, such as '8' in base 8; Str2Num ends
// the number there.
int DigitValue(char c, uint8_t base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') v = c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v >= 0 && v < base ? v : -1;
}

uint32_t LimitLength(const char* limit) {
  uint32_t n = 0;
  while (limit[n]) ++n;
  return n;
}

// True when the `n` characters at `text` spell a number above `limit`,
// both having n digits.
bool AboveLimit(const char* text, const char* limit, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (text[i] != limit[i]) return text[i] > limit[i];
  }
  return false;
}

}  // namespace

uint32_t Str2Num(const char* text, uint32_t length, uint64_t* value, uint8_t base, uint8_t width) {
  uint64_t local = 0;
  uint64_t& v = value ? *value : local;
  v = 0;
  if (!text || (base != 8 && base != 10 && base != 16)) return 0;
  const char* limit = LimitText(base, width);
  if (base != 16 && !limit) return 0;
  // More than 16 hex digits would wrap the value around silently.
  if (base == 16 && width > sizeof(uint64_t)) return 0;
  // A byte is two hex digits, so the digit count alone bounds base 16. The other bases also need
  // the comparison with the limit text.
  const uint32_t maxDigits = base == 16 ? 2u * width : LimitLength(limit);
  uint32_t n = 0;
  for (;; ++n) {
    // Tested before the character is read, so the text needs no terminator within `length`.
    if (n == length) return n;
    const int d = DigitValue(text[n], base);
    if (d < 0) return n;
    // For base 10 and width 1 the limit is "255": "256" fails at its third digit. Leading zeros
    // count as digits, so "0255" fails at its fourth.
    if (n + 1 > maxDigits || (n + 1 == maxDigits && limit && AboveLimit(text, limit, n + 1))) {
      v = 0;
      return 0;
    }
    v = v * base + static_cast<uint64_t>(d);
  }
}

}  // namespace VM
