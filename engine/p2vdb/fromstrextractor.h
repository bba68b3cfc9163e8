// SPDX-License-Identifier: GPL-2.0-or-later
// Text of the database file to numbers and truth values. Numbers are read
// as C's "%i" reads them: leading blanks, an optional sign, then decimal,
// hexadecimal after 0x or octal after a leading 0, up to the first
// character that does not fit; a text without a number reads as 0. Every
// failure writes the reader's error line and leaves the target as it was.
#pragma once
#include <cstdint>

struct FromStrExtractor {
  // Signed members store what was read (the target stays when the text
  // holds no number) and fail only without a text.
  bool operator()(const char* text, int32_t& value) const;
  bool operator()(const char* text, int64_t& value) const;
  // Unsigned members read into a signed value that starts at 0: a
  // negative number fails, and so does one past the signed range, whose
  // reading C leaves undefined.
  bool operator()(const char* text, uint32_t& value) const;
  bool operator()(const char* text, uint64_t& value) const;
  // "true" or "false" in any case of their letters, nothing else.
  bool operator()(const char* text, bool& value) const;
};
