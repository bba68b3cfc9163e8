// SPDX-License-Identifier: GPL-2.0-or-later
// Numbers to text and back with fixed widths, as the configuration files
// carry them.
#pragma once
#include <cstdint>

namespace VM {

// The value's digits in base 8, 10 or 16 (any other base: the digit 0),
// right-aligned with '0' in a field of max(width, digits). Writes nothing
// and answers 0 when the field does not fit `size`; no terminator.
uint32_t Num2Str(uint64_t value, char* buffer, uint32_t size, uint32_t width, uint8_t base,
                 bool upper);

// Reads an unsigned number in base 8, 10 or 16 from at most `length`
// characters; `width` (1, 2, 4, 8 bytes; for base 16 up to 8) bounds it. Answers the digits
// taken, 0 (and value 0) for none or an overflow.
uint32_t Str2Num(const char* text, uint32_t length, uint64_t* value, uint8_t base, uint8_t width);

}  // namespace VM
