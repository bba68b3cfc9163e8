// SPDX-License-Identifier: GPL-2.0-or-later
// Narrow and wide strings of the OS layer. Wide strings are 16-bit units in
// host order ended by a zero unit; the "reversed" functions write or read
// them byte-swapped, the big-endian form Joliet records carry.
#include <cctype>
#include <cstring>

#include "obr/os/OsWrap.h"

namespace {

// Copies, measures, compares and converts strings in buffers the caller owns. Nothing here
// allocates, and no function learns the destination's capacity, so the caller must leave room for
// the result and its terminator. Byte order changes only in Swap: the reversed copies, the fill
// and the widening of narrow text pass through it, while the d-string conversions stay in host
// order. The functions share no state.
char16_t Swap(char16_t unit) {
  return static_cast<char16_t>(((unit & 0xFF) << 8) | ((unit >> 8) & 0xFF));
}

// Characters an ISO 9660 d-name keeps; all others become '_'.
bool IsDCharacter(unsigned value) {
  return (value >= '0' && value <= '9') || (value >= 'A' && value <= 'Z') ||
         (value >= 'a' && value <= 'z') || value == '_' || value == '.' || value == ';';
}

}  // namespace

extern "C" {

char* OsWrap_StringCopy(char* destination, const char* source) {
  return std::strcpy(destination, source);
}

char* OsWrap_StringSizedCopy(char* destination, const char* source, uint32_t n) {
  // Pads with zeros up to n; no terminator when the source fills n.
  return std::strncpy(destination, source, n);
}

int OsWrap_StringCompare(const char* a, const char* b) { return std::strcmp(a, b); }

char* OsWrap_StringString(const char* text, const char* pattern) {
  // The result points into text, so it lives only as long as text does.
  return const_cast<char*>(std::strstr(text, pattern));
}

uint32_t OsWrap_StringLength(const char* text) { return static_cast<uint32_t>(std::strlen(text)); }

char* OsWrap_StringUpRegister(char* text) {
  if (!text) return nullptr;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char* p = text; *p; ++p)
    *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return text;
}

char16_t* OsWrap_WideStringCopy(char16_t* destination, const char16_t* source) {
  if (!destination || !source) return destination;
  char16_t* d = destination;
  while ((*d++ = *source++) != 0) {
  }
  return destination;
}

// Writes up to n units plus a terminator, so the destination needs n + 1 units, unlike the narrow
// sized copy.
char16_t* OsWrap_WideStringSizedCopy(char16_t* destination, const char16_t* source, uint32_t n) {
  if (!destination || !source) return destination;
  uint32_t i = 0;
  for (; i < n && source[i]; ++i) destination[i] = source[i];
  destination[i] = 0;
  return destination;
}

uint32_t OsWrap_WideStringLength(const char16_t* text) {
  if (!text) return 0;
  uint32_t n = 0;
  while (text[n]) ++n;
  return n;
}

int OsWrap_WideStringCompare(const char16_t* a, const char16_t* b) {
  // A null a sorts first, even when b is null too.
  if (!a) return -1;
  if (!b) return 1;
  for (;; ++a, ++b) {
    if (*a != *b) return static_cast<int>(static_cast<uint16_t>(*a)) - static_cast<uint16_t>(*b);
    if (!*a) return 0;
  }
}

uint32_t OsWrap_WideStringReversedCopy(char16_t* destination, const char16_t* source) {
  uint32_t i = 0;
  for (; source[i]; ++i) destination[i] = Swap(source[i]);
  destination[i] = 0;
  return i;
}

// Returns the length when the source ends within n units, otherwise n + 1. With n = 4, "abc" gives
// 3 and "abcd" gives 5, because source[4] is never looked at.
uint32_t OsWrap_WideStringSizedReversedCopy(char16_t* destination, const char16_t* source,
                                            uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (!source[i]) {
      destination[i] = 0;
      return i;
    }
    destination[i] = Swap(source[i]);
  }
  destination[n] = 0;
  return n + 1;
}

char16_t* OsWrap_FillWideString(char16_t* destination, char16_t unit, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) *destination++ = Swap(unit);
  *destination = 0;
  // Points at the terminator, not the start, so a caller can go on appending there.
  return destination;
}

uint32_t OsWrap_StringToSizedWideString(char16_t* destination, const char* source, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    // Without the unsigned step a byte such as 0xE9 could widen to 0xFFE9 where char is signed.
    const auto byte = static_cast<unsigned char>(source[i]);
    if (!byte) {
      destination[i] = 0;
      return i;
    }
    destination[i] = Swap(static_cast<char16_t>(byte));
  }
  destination[n] = 0;
  return n + 1;
}

// The whole unit is tested before it is narrowed: 0x0141 becomes '_', not the 'A' of its low byte.
// Returns the terminator's position.
char* OsWrap_WideStringToDString(char* destination, const char16_t* source) {
  for (; *source; ++source, ++destination)
    *destination = IsDCharacter(*source) ? static_cast<char>(*source & 0xFF) : '_';
  *destination = 0;
  return destination;
}

char16_t* OsWrap_DStringToWideString(char16_t* destination, const char* source) {
  for (; *source; ++source, ++destination) {
    const auto byte = static_cast<unsigned char>(*source);
    *destination = IsDCharacter(byte) ? byte : u'_';
  }
  *destination = 0;
  return destination;
}

}  // extern "C"
