// SPDX-License-Identifier: GPL-2.0-or-later
// String and memory routines of the image library (see vimutils.h).
#include "engine/imagemgm/src/base/vimutils.h"

namespace VIM {

// Offers plain-loop string and memory routines that accept null pointers: copies and fills then do
// nothing, searches find nothing and lengths are 0. The copying routines take no destination size,
// so the caller must have made room beforehand.
uint32_t safe_strlen(const char* s) {
  if (!s) return 0;
  uint32_t n = 0;
  while (s[n]) ++n;
  return n;
}

bool safe_strcmp(const char* a, const char* b) {
  // Two nulls are equal, but a null and an empty string are not.
  if (!a || !b) return !a && !b;
  for (uint32_t i = 0;; ++i) {
    if (a[i] != b[i]) return false;
    // The characters matched on the line above, so a terminator here ends both strings.
    if (!a[i]) return true;
  }
}

bool safe_strncmp(const char* a, const char* b, uint32_t n) {
  if (!a || !b) return !a && !b;
  for (uint32_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
    if (!a[i]) return true;  // both ended here
  }
  return true;
}

void safe_strcpy(char* dst, const char* src) {
  if (!dst || !src) return;
  uint32_t i = 0;
  do {
    // The condition tests the character after it was copied, so the terminator is written too.
    dst[i] = src[i];
  } while (src[i++]);
}

void safe_strcat(char* dst, const char* src) {
  if (!dst || !src) return;
  safe_strcpy(dst + safe_strlen(dst), src);
}

void safe_memset(void* buffer, uint8_t value, uint32_t count) {
  if (!buffer) return;
  auto* b = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < count; ++i) b[i] = value;
}

void safe_memcpy(void* dst, const void* src, uint32_t count) {
  if (!dst || !src) return;
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  // Bytes move in ascending order, so a destination that starts inside the source would overwrite
  // bytes not yet read.
  for (uint32_t i = 0; i < count; ++i) d[i] = s[i];
}

bool safe_memchk(const void* buffer, uint8_t value, uint32_t count) {
  if (!buffer) return true;
  const auto* b = static_cast<const uint8_t*>(buffer);
  for (uint32_t i = 0; i < count; ++i)
    if (b[i] != value) return false;
  return true;
}

bool is_ascii(const char* s) {
  if (!s) return true;
  for (; *s; ++s)
    if (static_cast<uint8_t>(*s) & 0x80) return false;
  return true;
}

const char* safe_strchr(const char* s, char c) {
  if (!s) return nullptr;
  // The terminator ends the loop before it is compared, so a search for it returns null, unlike
  // the standard strchr.
  for (; *s; ++s)
    if (*s == c) return s;
  return nullptr;
}

const char* safe_strrchr(const char* s, char c) {
  if (!s) return nullptr;
  for (uint32_t i = safe_strlen(s); i > 0; --i)
    if (s[i - 1] == c) return s + i - 1;
  return nullptr;
}

void safe_strncpy(char* dst, const char* src, uint32_t n) {
  if (!dst || !src) return;
  // Unlike the standard strncpy there is no zero padding; the rest of dst keeps its old contents.
  for (uint32_t i = 0; i < n && src[i]; ++i) dst[i] = src[i];
}

uint32_t safe_wcslen(const char16_t* s) {
  if (!s) return 0;
  uint32_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace VIM
