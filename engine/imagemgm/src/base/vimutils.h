// SPDX-License-Identifier: GPL-2.0-or-later
// The image library's own text, number, Unicode, path, identifier and byte
// order routines, so that every format formats and parses its headers,
// descriptors and parent paths one way. None allocates, logs or fails
// loudly: null pointers and short buffers have defined results.
//
// Routines that produce text or 16-bit units write no terminator and return
// how many they produced. Measure with a null buffer and capacity 0,
// allocate length + 1, write with capacity = length, terminate yourself.
// Comparisons answer equal (true) or not, never an order.
#pragma once
#include <cstdint>
#include <cstring>

#include "prim/byteorder.h"
#include "prim/guid.h"

namespace VIM {

// Strings and memory.
uint32_t safe_strlen(const char* s);
bool safe_strcmp(const char* a, const char* b);
// Equal in the first n positions, the terminator counting as a character.
bool safe_strncmp(const char* a, const char* b, uint32_t n);
void safe_strcpy(char* dst, const char* src);
void safe_strcat(char* dst, const char* src);
void safe_memset(void* buffer, uint8_t value, uint32_t count);
void safe_memcpy(void* dst, const void* src, uint32_t count);
bool safe_memchk(const void* buffer, uint8_t value, uint32_t count);
bool is_ascii(const char* s);
const char* safe_strchr(const char* s, char c);
const char* safe_strrchr(const char* s, char c);
// Copies up to n characters or the terminator, writing no terminator.
void safe_strncpy(char* dst, const char* src, uint32_t n);
uint32_t safe_wcslen(const char16_t* s);

// Numbers. num2str writes at least minWidth digits ('0'-padded) in radix
// 8, 10 or 16; 0 when they do not fit. str2num reads digits of the radix
// from the start of text (no sign, prefix or blanks), at most maxChars, into
// a value of width bytes; the count consumed, 0 for none or overflow.
uint32_t num2str(uint64_t value, char* buffer, uint32_t capacity, uint32_t minWidth, uint8_t radix,
                 bool upper);
uint32_t str2num(const char* text, uint32_t maxChars, uint64_t* result, uint8_t radix,
                 uint8_t width);

// Unicode. Lengths of 0 mean "up to the terminator"; the flag picks the
// byte order of the 16-bit units in memory.
uint32_t utf82utf16(const char* text, uint32_t length, char16_t* out, uint32_t capacity,
                    bool littleEndian);
uint32_t utf162utf8(const char16_t* text, uint32_t length, char* out, uint32_t capacity,
                    bool littleEndian);

// Paths. Input separators are '/' and '\'; output ones are `separator`.
void parse_path(const char* path, const char** name, const char** extension);
// rel resolved against the folder of base (an image file's path).
uint32_t relpath2full(const char* rel, const char* base, char* out, uint32_t capacity,
                      bool keepAbsolute, char separator);
// full expressed relative to the folder of base.
uint32_t fullpath2rel(const char* full, const char* base, char* out, uint32_t capacity,
                      bool keepForeign, char separator);

// Identifiers.
// A new random (version 4) GUID as the 16 bytes a format stores, its first
// three fields little-endian or, for the formats that keep them so,
// big-endian; false when the random source fails.
bool new_id(uint8_t* id, bool littleEndian);
void id2uuid(const uint8_t* id, _GUID* guid, bool littleEndian);
void uuid2id(const _GUID* guid, uint8_t* id, bool littleEndian);
uint32_t uuid2str(const _GUID* guid, char* out);  // 36 characters, lower case
bool str2uuid(const char* text, _GUID* guid);

// Byte order: a value stored little-endian (LED) or big-endian (BED) into
// host order; each is its own inverse.
inline uint16_t LED(uint16_t v) { return le::get<uint16_t>(&v); }
inline uint32_t LED(uint32_t v) { return le::get<uint32_t>(&v); }
inline uint64_t LED(uint64_t v) { return le::get<uint64_t>(&v); }
inline uint16_t BED(uint16_t v) {
  uint8_t b[2];
  std::memcpy(b, &v, sizeof v);
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}
inline uint32_t BED(uint32_t v) {
  uint8_t b[4];
  std::memcpy(b, &v, sizeof v);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

}  // namespace VIM
