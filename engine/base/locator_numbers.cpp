// SPDX-License-Identifier: GPL-2.0-or-later
// The number conversions of the location grammars.
#include <cstring>

#include "engine/base/locator.h"

namespace {

// The largest value of 1, 2, 4 and 8 bytes written in that base.
const char* LargestText(uint32_t base, uint32_t size) {
  static const char* const kDecimal[] = {"255", "65535", "4294967295", "18446744073709551615"};
  static const char* const kOctal[] = {"377", "177777", "37777777777", "1777777777777777777777"};
  int index;
  switch (size) {
    case 1:
      index = 0;
      break;
    case 2:
      index = 1;
      break;
    case 4:
      index = 2;
      break;
    case 8:
      index = 3;
      break;
    default:
      return nullptr;
  }
  return base == 10 ? kDecimal[index] : kOctal[index];
}

int DigitValue(char c, uint32_t base) {
  int v;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (base == 16 && c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (base == 16 && c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  else
    return -1;
  return v < static_cast<int>(base) ? v : -1;
}

}  // namespace

uint32_t str2num(const char* text, uint32_t maxChars, uint64_t* value, uint32_t base,
                 uint32_t size) {
  if (value) *value = 0;
  if (!text || (base != 8 && base != 10 && base != 16)) return 0;

  const char* largest = nullptr;
  uint32_t maxDigits;
  if (base == 16) {
    maxDigits = size * 2;
  } else {
    largest = LargestText(base, size);
    if (!largest) return 0;
    maxDigits = static_cast<uint32_t>(std::strlen(largest));
  }

  uint32_t count = 0;
  while (count < maxChars && DigitValue(text[count], base) >= 0) ++count;

  // The value of a number with as many digits as the largest one is
  // compared digit by digit, so that nothing wraps while it is built.
  bool tooLarge = count > maxDigits;
  if (!tooLarge && largest && count == maxDigits) {
    for (uint32_t i = 0; i < count; ++i) {
      if (text[i] == largest[i]) continue;
      tooLarge = text[i] > largest[i];
      break;
    }
  }
  if (tooLarge) return 0;

  uint64_t v = 0;
  for (uint32_t i = 0; i < count; ++i)
    v = v * base + static_cast<uint64_t>(DigitValue(text[i], base));
  if (value) *value = v;
  return count;
}

uint32_t num2str(uint64_t value, char* target, uint32_t targetSize, uint32_t minWidth,
                 uint32_t base, int upperCase) {
  if (!target) return 0;
  const char* digitSet = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[24];
  uint32_t n = 0;
  if (base != 8 && base != 10 && base != 16) {
    digits[n++] = '0';
  } else {
    do {
      digits[n++] = digitSet[value % base];
      value /= base;
    } while (value != 0);
  }
  const uint32_t width = minWidth > n ? minWidth : n;
  if (width > targetSize) return 0;
  const uint32_t pad = width - n;
  std::memset(target, '0', pad);
  for (uint32_t i = 0; i < n; ++i) target[pad + i] = digits[n - 1 - i];
  return width;
}
