// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/src/layout/dltext.h"

namespace FDISK {

// Small conversions between text, numbers and byte orders for the table library. Several share
// names with C library functions but are narrower, so unqualified calls inside this namespace get
// these versions.
char* U2A(const char16_t* text, int32_t length, char* out) {
  static char shared[64];
  if (!out) out = shared;
  // A negative length means up to 63 units, so out must then hold 64 bytes.
  if (length < 0 || length > 63) length = 63;
  int32_t n = 0;
  if (text) {
    for (; n < length && text[n] != 0; ++n) out[n] = static_cast<char>(text[n] & 0xFF);
  }
  out[n] = '\0';
  return out;
}

bool isspace(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isdigit(char c) { return c >= '0' && c <= '9'; }

int64_t strtoll(const char* text, uint32_t length) {
  uint32_t i = 0;
  while (i < length && isspace(text[i])) ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
    if (i == length) return 0;
  }
  uint64_t value = 0;
  for (; i < length && isdigit(text[i]); ++i)
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  // Negating while unsigned lets -9223372036854775808 come out right.
  return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

bool i64toa(int64_t value, char* out, uint32_t size) {
  char digits[24];
  uint32_t n = 0;
  // The magnitude is unsigned because the lowest int64_t has no positive counterpart.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  const uint32_t length = n + (value < 0 ? 1 : 0);
  // -120 needs four characters and so a size of at least 5; on failure out is untouched.
  if (length >= size) return false;
  uint32_t p = 0;
  if (value < 0) out[p++] = '-';
  while (n) out[p++] = digits[--n];
  return true;
}

char GetDigit(uint32_t value) { return "0123456789ABCDEF"[value & 0x0F]; }

void SwapBytesInPlace(uint16_t& value) {
  // 0x1234 becomes 0x3412.
  value = static_cast<uint16_t>((value >> 8) | (value << 8));
}

void SwapBytesInPlace(uint32_t& value) {
  // 0x11223344 becomes 0x44332211.
  value = (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

void swap(uint8_t& a, uint8_t& b) {
  const uint8_t t = a;
  a = b;
  b = t;
}

void swap(void*& a, void*& b) {
  void* t = a;
  a = b;
  b = t;
}

}  // namespace FDISK
