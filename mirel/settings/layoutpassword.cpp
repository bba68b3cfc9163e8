// SPDX-License-Identifier: GPL-2.0-or-later
// The scrambled form of "SMTP Server password" in layout.ini. The form is
// part of the file format and is kept as it is: it hides the password from a
// casual look only.
#include <cstdio>
#include <cstring>

#include "mirel/settings/layoutini.h"

namespace {

constexpr uint8_t kPasswordKey = 0xA5;
constexpr size_t kPasswordMaxWritten = 127;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace

void ScrambleLayoutPassword(char* out, size_t outSize, const char* field, size_t fieldSize) {
  if (!out || outSize < 3) return;
  size_t len = field ? strnlen(field, fieldSize) : 0;
  if (len > kPasswordMaxWritten) len = kPasswordMaxWritten;
  if (len > (outSize - 3) / 2) len = (outSize - 3) / 2;
  char* p = out;
  *p++ = '"';
  for (size_t i = 0; i < len; ++i) {
    const auto b = static_cast<uint8_t>(static_cast<uint8_t>(field[i]) ^ kPasswordKey);
    std::snprintf(p, 3, "%02x", b);
    p += 2;
  }
  *p++ = '"';
  *p = '\0';
}

void UnscrambleLayoutPassword(char* field, size_t fieldSize, const char* text) {
  if (!field || fieldSize == 0) return;
  std::memset(field, 0, fieldSize);
  const size_t len = text ? std::strlen(text) : 0;
  size_t n = len >= 2 ? (len - 2) / 2 : 0;
  if (n > LAYOUT_STRING_MAX) n = LAYOUT_STRING_MAX;
  if (n > fieldSize - 1) n = fieldSize - 1;
  for (size_t i = 0; i < n; ++i) {
    const char hi = text[1 + 2 * i];
    const char lo = text[2 + 2 * i];
    if (!validhexdigit(hi) || !validhexdigit(lo)) {
      std::memset(field, 0, fieldSize);
      return;
    }
    field[i] = static_cast<char>((HexValue(hi) << 4 | HexValue(lo)) ^ kPasswordKey);
  }
}
