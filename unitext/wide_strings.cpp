// SPDX-License-Identifier: GPL-2.0-or-later
// String functions over 32-bit wide characters that behave the same whatever
// the C library's own wcs* functions do with values outside Unicode.
#include <cstdint>
#include <cstdlib>

#include "unitext/unitext.h"

// Walks zero-terminated strings unit by unit, with no check that a value is valid Unicode. Targets
// must already have room, except in x_wcsdup, which allocates its own.
static_assert(sizeof(wchar_t) == 4, "wide strings hold one 32-bit value per code point");

namespace {

int32_t value(wchar_t c) { return static_cast<int32_t>(c); }

}  // namespace

extern "C" size_t x_wcslen(const wchar_t* s) {
  if (!s) return 0;
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

extern "C" wchar_t* x_wcscpy(wchar_t* dst, const wchar_t* src) {
  size_t i = 0;
  do {
    // The loop tests the unit just copied, so the terminator is copied too.
    dst[i] = src[i];
  } while (src[i++]);
  return dst;
}

// With `n` = 3, "abc" fills three units and gets no terminator; "ab" gets one.
extern "C" wchar_t* x_wcsncpy(wchar_t* dst, const wchar_t* src, size_t n) {
  size_t i = 0;
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  // Unlike wcsncpy, the rest of the target is left alone.
  if (i < n) dst[i] = 0;
  return dst;
}

extern "C" wchar_t* x_wcscat(wchar_t* dst, const wchar_t* src) {
  x_wcscpy(dst + x_wcslen(dst), src);
  return dst;
}

extern "C" int x_wcscmp(const wchar_t* a, const wchar_t* b) {
  for (size_t i = 0;; ++i) {
    if (!a[i] && !b[i]) return 0;
    // End tests come before the signed comparison, so a prefix sorts first even when the longer
    // string continues with a negative value such as 0x80000000.
    if (!a[i]) return -1;
    if (!b[i]) return 1;
    if (value(a[i]) > value(b[i])) return 1;
    if (value(a[i]) < value(b[i])) return -1;
  }
}

// The terminator is never matched: a zero `c` gives null.
extern "C" wchar_t* x_wcschr(const wchar_t* s, wchar_t c) {
  for (; *s; ++s)
    if (*s == c) return const_cast<wchar_t*>(s);
  return nullptr;
}

extern "C" wchar_t* x_wcsrchr(const wchar_t* s, wchar_t c) {
  const wchar_t* last = nullptr;
  for (; *s; ++s)
    if (*s == c) last = s;
  return const_cast<wchar_t*>(last);
}

extern "C" wchar_t* x_wcsdup(const wchar_t* s) {
  // Null counts as length 0, so it yields an allocated empty string.
  size_t n = x_wcslen(s);
  auto* copy = static_cast<wchar_t*>(std::malloc((n + 1) * sizeof(wchar_t)));
  if (!copy) return nullptr;
  for (size_t i = 0; i < n; ++i) copy[i] = s[i];
  copy[n] = 0;
  return copy;
}

extern "C" wchar_t* x_wcsstr(const wchar_t* s, const wchar_t* t) {
  // Needed for an empty `s`, where the loop below never runs.
  if (!*t) return const_cast<wchar_t*>(s);
  for (; *s; ++s) {
    size_t i = 0;
    while (t[i] && s[i] == t[i]) ++i;
    if (!t[i]) return const_cast<wchar_t*>(s);
  }
  return nullptr;
}
