// SPDX-License-Identifier: GPL-2.0-or-later
// Text and byte helpers of the partition-table library.
#pragma once
#include <cstdint>

namespace FDISK {

// The low bytes of at most 63 UTF-16 units, up to a zero unit, always
// terminated. A null out uses one static 64-byte buffer (not reentrant).
char* U2A(const char16_t* text, int32_t length, char* out);
// Decimal with an optional sign after blanks, tabs and line feeds, within
// length characters; no overflow test.
int64_t strtoll(const char* text, uint32_t length);
// Decimal digits of value without a terminator; false unless size leaves a
// spare byte after them.
bool i64toa(int64_t value, char* out, uint32_t size);
// Upper-case hexadecimal digit of the low four bits.
char GetDigit(uint32_t value);
bool isspace(char c);
bool isdigit(char c);

void SwapBytesInPlace(uint16_t& value);
void SwapBytesInPlace(uint32_t& value);
void swap(uint8_t& a, uint8_t& b);
void swap(void*& a, void*& b);

}  // namespace FDISK
