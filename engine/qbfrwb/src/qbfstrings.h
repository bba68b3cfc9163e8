// SPDX-License-Identifier: GPL-2.0-or-later
// Null-tolerant text primitives, path splitting, fixed-width numbers and
// the byte dump of traces. They allocate nothing and log nothing, so the
// file parsers and their fuzz target can use them alone.
#pragma once
#include <cstddef>
#include <cstdint>

namespace QBF {

size_t safe_strlen(const char* text);
// Both null, or both present and equal byte for byte.
bool safe_strcmp(const char* a, const char* b);
void safe_strcpy(char* dest, const char* src);

// Returns the start of the extension (after the name's last '.', or the
// terminating zero when the name has none); `name` receives the position
// after the last '/' or '\'.
const char* parse_path(const char* path, const char** name = nullptr, const char** ext = nullptr);

enum class DigitCase { lower, upper };

// Writes at least `minDigits` digits of `value` (radix 10 or 16), zero
// padded and without a terminating zero; 0 when they do not fit.
uint32_t num2str(uint64_t value, char* buf, uint32_t bufSize, uint32_t minDigits, uint32_t radix,
                 DigitCase digits = DigitCase::lower);

// Reads at most `length` digits of radix 10 or 16 into a value of
// `widthBytes` (1, 2, 4 or 8) bytes; the count of characters read, or 0 on
// overflow or a bad width.
uint32_t str2num(const char* text, uint32_t length, uint64_t* value, uint32_t radix,
                 uint32_t widthBytes);

// Two lowercase hex digits per byte, two spaces between bytes; no
// terminating zero. The buffer must hold 4 * count characters.
uint32_t DumpBytes(const void* data, char* text, uint32_t count);

// All `count` bytes equal `value` (true for null data).
bool safe_memchk(const void* data, uint8_t value, size_t count);

}  // namespace QBF
