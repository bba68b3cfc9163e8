// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/qbfstrings.h"

#include <cstring>

namespace QBF {

// Compares and copies text, splits paths and turns numbers into digits and back, answering null
// pointers with a fixed result instead of following them. The functions share no state; DumpBytes
// builds on num2str, and str2num reads back what num2str writes. Digits are written without a
// terminating zero, so a caller that needs one places it at the returned count.
size_t safe_strlen(const char* text) { return text ? std::strlen(text) : 0; }

bool safe_strcmp(const char* a, const char* b) {
  if (!a || !b) return !a && !b;
  return std::strcmp(a, b) == 0;
}

void safe_strcpy(char* dest, const char* src) {
  // The terminating zero is copied too: `dest` must hold strlen(src) + 1 bytes and must not
  // overlap `src`.
  if (dest && src) std::memcpy(dest, src, std::strlen(src) + 1);
}

// For "a.b/c.tar.gz" the name is "c.tar.gz" and the extension "gz"; for "a.b/c" the extension is
// the empty text at the end. A null path gives null for both.
const char* parse_path(const char* path, const char** name, const char** ext) {
  const char* nameStart = path;
  const char* lastDot = nullptr;
  const char* end = path;
  if (path) {
    for (; *end; ++end) {
      if (*end == '/' || *end == '\\') {
        nameStart = end + 1;
        lastDot = nullptr;  // a dot of a folder is no extension
      } else if (*end == '.') {
        lastDot = end;
      }
    }
  }
  const char* extStart = path ? (lastDot ? lastDot + 1 : end) : nullptr;
  if (name) *name = nameStart;
  if (ext) *ext = extStart;
  return extStart;
}

uint32_t num2str(uint64_t value, char* buf, uint32_t bufSize, uint32_t minDigits, uint32_t radix,
                 DigitCase digits) {
  if (!buf) return 0;
  const char* alphabet = digits == DigitCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[64];
  uint32_t count = 0;
  // Zero needs its own digit, since the division loop would yield none.
  if (value == 0 || (radix != 10 && radix != 16)) {
    reversed[count++] = '0';
  } else {
    for (; value; value /= radix) reversed[count++] = alphabet[value % radix];
  }
  // `minDigits` widens but never cuts: 0x1f with 4 digits gives "001f", 0x12345 gives all five.
  const uint32_t width = count > minDigits ? count : minDigits;
  if (width > bufSize) return 0;
  uint32_t at = 0;
  for (; at < width - count; ++at) buf[at] = '0';
  while (count) buf[at++] = reversed[--count];
  return width;
}

namespace {

int DigitValue(char c, uint32_t radix) {
  if (c >= '0' && c <= '9') return c - '0';
  if (radix != 16) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char* LargestDecimal(uint32_t widthBytes) {
  switch (widthBytes) {
    case 1:
      return "255";
    case 2:
      return "65535";
    case 4:
      return "4294967295";
    case 8:
      return "18446744073709551615";
    default:
      return nullptr;
  }
}

}  // namespace

uint32_t str2num(const char* text, uint32_t length, uint64_t* value, uint32_t radix,
                 uint32_t widthBytes) {
  uint64_t local = 0;
  // Lets the loop run the same way when the caller wants only the count.
  uint64_t& out = value ? *value : local;
  out = 0;
  const char* largest = LargestDecimal(widthBytes);
  if (!largest || !text || (radix != 10 && radix != 16)) return 0;
  // Two bytes allow 4 hex or 5 decimal digits. Leading zeros count as digits, so "0001" is refused
  // for one decimal byte.
  const uint32_t maxDigits =
      radix == 16 ? 2 * widthBytes : static_cast<uint32_t>(std::strlen(largest));
  uint32_t n = 0;
  for (; n < length; ++n) {
    const int d = DigitValue(text[n], radix);
    // The first character that is no digit ends the number without an error; "12x" gives 12 and
    // returns 2.
    if (d < 0) break;
    if (n + 1 > maxDigits) {
      out = 0;
      return 0;
    }
    out = out * radix + static_cast<uint64_t>(d);
    // A full-length decimal is compared with the largest text from the
    // left; the first differing digit decides.
    if (radix == 10 && n + 1 == maxDigits && std::strncmp(text, largest, maxDigits) > 0) {
      out = 0;
      return 0;
    }
  }
  return n;
}

uint32_t DumpBytes(const void* data, char* text, uint32_t count) {
  if (!data || !text || count == 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (i) {
      text[at++] = ' ';
      text[at++] = ' ';
    }
    at += num2str(bytes[i], text + at, 2, 2, 16);
  }
  // Three bytes give 10 characters: 3 * 2 digits and 2 * 2 spaces.
  return at;
}

bool safe_memchk(const void* data, uint8_t value, size_t count) {
  if (!data) return true;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] != value) return false;
  return true;
}

}  // namespace QBF
