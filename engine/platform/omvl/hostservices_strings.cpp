// SPDX-License-Identifier: GPL-2.0-or-later
// String operations of the strings service for 8-bit text (the C library's
// own functions) and UTF-16 code units.
#include <cctype>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/towupper.h"

using OMVL::STR_TYPE_8BIT;
using OMVL::STR_TYPE_UTF16;

namespace {

const char* C8(const void* p) { return static_cast<const char*>(p); }
char* M8(void* p) { return static_cast<char*>(p); }
const char16_t* C16(const void* p) { return static_cast<const char16_t*>(p); }
char16_t* M16(void* p) { return static_cast<char16_t*>(p); }

size_t Len16(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// The comparisons' answer for a text type they do not know: "less".
constexpr int32_t kUnknownTypeOrder = -1;

// The unit's single-byte form in the current locale, -1 when it has none.
int SingleByte(char16_t u) { return wctob(static_cast<wint_t>(u)); }

int Sign(int d) { return d > 0 ? 1 : d < 0 ? -1 : 0; }

// Compares the single-byte forms of two UTF-16 strings, optionally
// upper-cased by the C library.
int32_t CompareSingleBytes(const char16_t* a, const char16_t* b, bool fold) {
  for (; *a && *b; ++a, ++b) {
    int x = SingleByte(*a), y = SingleByte(*b);
    if (fold) {
      x = std::toupper(x);
      y = std::toupper(y);
    }
    if (x != y) return x > y ? 1 : -1;
  }
  if (!*a && !*b) return 0;
  return *a ? 1 : -1;
}

}  // namespace

uint32_t OMVL_Strings::strlen(uint32_t type, const void* s) {
  if (type == STR_TYPE_8BIT) return static_cast<uint32_t>(::strlen(C8(s)));
  if (type == STR_TYPE_UTF16) return static_cast<uint32_t>(Len16(C16(s)));
  return 0;
}

void* OMVL_Strings::strcpy(uint32_t type, void* dst, const void* src) {
  if (type == STR_TYPE_8BIT) return ::strcpy(M8(dst), C8(src));
  if (type != STR_TYPE_UTF16) return nullptr;
  if (src) {
    char16_t* d = M16(dst);
    const char16_t* s = C16(src);
    while ((*d++ = *s++) != 0) {
    }
  }
  return dst;
}

void* OMVL_Strings::strncpy(uint32_t type, void* dst, const void* src, uint32_t n) {
  if (type == STR_TYPE_8BIT) return ::strncpy(M8(dst), C8(src), n);
  if (type != STR_TYPE_UTF16) return nullptr;
  char16_t* d = M16(dst);
  const char16_t* s = C16(src);
  uint32_t i = 0;
  for (; i < n && s[i]; ++i) d[i] = s[i];
  for (; i < n; ++i) d[i] = 0;
  return dst;
}

uint16_t OMVL_Strings::toupper(uint16_t c) {
  if (c < 128) return static_cast<uint16_t>(std::toupper(c));
  return omvlapi::TowupperLookup(c);
}

int32_t OMVL_Strings::strcmp(uint32_t type, const void* a, const void* b) {
  if (type == STR_TYPE_8BIT) return ::strcmp(C8(a), C8(b));
  if (type == STR_TYPE_UTF16) return CompareSingleBytes(C16(a), C16(b), false);
  return kUnknownTypeOrder;
}

int32_t OMVL_Strings::strcasecmp(uint32_t type, const void* a, const void* b) {
  if (type == STR_TYPE_8BIT) return ::strcasecmp(C8(a), C8(b));
  if (type == STR_TYPE_UTF16) return CompareSingleBytes(C16(a), C16(b), true);
  return kUnknownTypeOrder;
}

// For UTF-16 the sign follows the 8-bit branch (positive when the first
// string is greater), so both types sort alike.
int32_t OMVL_Strings::strncasecmp(uint32_t type, const void* a, const void* b, uint32_t n) {
  if (type == STR_TYPE_8BIT) return ::strncasecmp(C8(a), C8(b), n);
  if (type != STR_TYPE_UTF16) return kUnknownTypeOrder;
  const char16_t* x = C16(a);
  const char16_t* y = C16(b);
  for (uint32_t i = 0; i < n; ++i) {
    wint_t ux = std::towupper(x[i]), uy = std::towupper(y[i]);
    if (ux != uy) return ux > uy ? 1 : -1;
    if (!x[i]) break;
  }
  return 0;
}

int32_t OMVL_Strings::strncmp(uint32_t type, const void* a, const void* b, uint32_t n) {
  if (type == STR_TYPE_8BIT) return ::strncmp(C8(a), C8(b), n);
  if (type != STR_TYPE_UTF16) return kUnknownTypeOrder;
  const char16_t* x = C16(a);
  const char16_t* y = C16(b);
  for (uint32_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) {
      // Memory order: the low byte comes first.
      int lo = (x[i] & 0xFF) - (y[i] & 0xFF);
      return Sign(lo ? lo : (x[i] >> 8) - (y[i] >> 8));
    }
    if (!x[i]) break;
  }
  return 0;
}

void* OMVL_Strings::strcat(uint32_t type, void* dst, const void* src) {
  if (type == STR_TYPE_8BIT) return ::strcat(M8(dst), C8(src));
  if (type != STR_TYPE_UTF16) return nullptr;
  strcpy(STR_TYPE_UTF16, M16(dst) + Len16(C16(dst)), src);
  return dst;
}

void* OMVL_Strings::strstr(uint32_t type, const void* text, const void* pattern) {
  if (type == STR_TYPE_8BIT) return const_cast<char*>(::strstr(C8(text), C8(pattern)));
  if (type != STR_TYPE_UTF16) return nullptr;
  const char16_t* t = C16(text);
  const char16_t* p = C16(pattern);
  for (;; ++t) {
    size_t i = 0;
    while (p[i] && t[i] == p[i]) ++i;
    if (!p[i]) return const_cast<char16_t*>(t);
    if (!*t) return nullptr;
  }
}

void* OMVL_Strings::strchr(uint32_t type, const void* s, uint32_t c) {
  if (!s) return nullptr;
  if (type == STR_TYPE_8BIT) return const_cast<char*>(::strchr(C8(s), static_cast<int>(c)));
  if (type != STR_TYPE_UTF16) return nullptr;
  for (const char16_t* p = C16(s); *p; ++p)
    if (*p == c) return const_cast<char16_t*>(p);
  return nullptr;
}

void* OMVL_Strings::strrchr(uint32_t type, const void* s, uint32_t c) {
  if (!s) return nullptr;
  if (type == STR_TYPE_8BIT) return const_cast<char*>(::strrchr(C8(s), static_cast<int>(c)));
  if (type != STR_TYPE_UTF16) return nullptr;
  const char16_t* base = C16(s);
  for (size_t i = Len16(base); i-- > 0;)
    if (base[i] == c) return const_cast<char16_t*>(base + i);
  return nullptr;
}
