// SPDX-License-Identifier: GPL-2.0-or-later
// Value texts of layout.ini: on/off words, numbers and quoted strings.
#include <cstdio>
#include <cstring>

#include "mirel/settings/layoutini.h"

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsAtoiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The atoi rule (leading white space, an optional sign, decimal digits),
// saturating instead of overflowing; the caller cuts the result to the
// field's width.
int64_t ParseDecimal(const char* text) {
  if (!text) return 0;
  while (IsAtoiSpace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (v > (INT64_MAX - 9) / 10) {
      v = INT64_MAX;
      continue;
    }
    v = v * 10 + (*text - '0');
  }
  return negative ? -v : v;
}

}  // namespace

bool LayoutStartsWithNoCase(const char* text, const char* word) {
  if (!text || !word) return false;
  for (; *word; ++word, ++text)
    if (LowerAscii(*text) != LowerAscii(*word)) return false;  // also stops at text's end
  return true;
}

bool LayoutEqualsNoCase(const char* a, const char* b) {
  return LayoutStartsWithNoCase(a, b) && a[std::strlen(b)] == '\0';
}

extern "C" uint8_t get_from_on_off(const char* text) {
  return LayoutStartsWithNoCase(text, "on") ? 1 : 0;
}

extern "C" const char* get_on_off(uint32_t value) { return value ? "on" : "off"; }

extern "C" uint32_t get_layout_value(const char* text, uint32_t fallback) {
  const auto v = static_cast<uint32_t>(ParseDecimal(text));
  return v ? v : fallback;
}

extern "C" void put_layout_value(char* out, size_t outSize, uint32_t value, uint32_t fallback) {
  if (!out || outSize == 0) return;
  std::snprintf(out, outSize, "%u", value ? value : fallback);
}

extern "C" void get_layout_string(char* field, size_t fieldSize, const char* text,
                                  const char* fallback) {
  if (!field || fieldSize == 0) return;
  std::memset(field, 0, fieldSize);
  const char* from = text ? text : "";
  size_t len = std::strlen(from);
  if (from[0] == '"') {
    // The first and the last character go, whatever the last one is.
    len = len >= 2 ? len - 2 : 0;
    ++from;
  }
  if (len > LAYOUT_STRING_MAX) len = LAYOUT_STRING_MAX;
  if (len > fieldSize - 1) len = fieldSize - 1;
  if (len == 0 && fallback) {
    from = fallback;
    len = std::strlen(fallback);
    if (len > fieldSize - 1) len = fieldSize - 1;
  }
  std::memcpy(field, from, len);
}

extern "C" void put_layout_string(char* out, size_t outSize, const char* field, size_t fieldSize,
                                  const char* fallback) {
  if (!out || outSize < 3) return;
  // A field that came in from the host need not be terminated.
  const char* text = field ? field : "";
  size_t len = field ? strnlen(field, fieldSize) : 0;
  if (len == 0 && fallback) {
    text = fallback;
    len = std::strlen(fallback);
  }
  if (len > outSize - 3) len = outSize - 3;
  std::snprintf(out, outSize, "\"%.*s\"", static_cast<int>(len), text);
}

extern "C" int validhexdigit(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
