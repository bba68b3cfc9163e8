// SPDX-License-Identifier: GPL-2.0-or-later
// Names on a FAT volume: UTF-8 at the library's interface, UTF-16 in the
// long-name slots, and 8.3 short names in the OEM code page (437; names we
// make keep to ASCII and fall back on '_').
#pragma once
#include <cstdint>
#include <string>

namespace omvl::fat {

// Strict conversions: false for malformed input (bad UTF-8, lone surrogates).
bool Utf8ToUtf16(const std::string& in, std::u16string* out);
bool Utf16ToUtf8(const std::u16string& in, std::string* out);

// Upper case for name comparison (Latin, Greek and Cyrillic letters).
char16_t UpCase(char16_t c);
bool NamesEqual(const std::u16string& a, const std::u16string& b);

// Code page 437.
char16_t Cp437ToUnicode(uint8_t byte);
// 0 when the character has no code in the page.
uint8_t UnicodeToCp437(char16_t c);

uint8_t LfnChecksum(const uint8_t shortName[11]);

// A long name the file system can hold: 1..255 units, none of the
// forbidden characters, no trailing space or period, not "." or "..".
bool ValidLongName(const std::u16string& name);

// The name a short entry shows: its case flags applied, "BASE.EXT".
std::u16string ShortNameToUnicode(const uint8_t raw[11], uint8_t ntCase);
// The short name as stored, upper case, "BASE.EXT", in UTF-8.
std::string ShortNameText(const uint8_t raw[11]);

// How a new long name is stored.
struct ShortNamePlan {
  uint8_t raw[11];
  uint8_t ntCase = 0;  // case flags when no long name is needed
  bool needLongName = false;
  bool needTail = false;  // the basis must get a "~N" tail
};
ShortNamePlan PlanShortName(const std::u16string& longName);
// The basis with the tail "~n" (n >= 1); false when n does not fit.
bool ApplyNumericTail(const uint8_t basis[11], uint32_t n, uint8_t out[11]);

// A volume label as stored: 11 ASCII bytes, upper case, padded with
// spaces. False for characters a label cannot hold or more than 11.
// Labels written by others are read as code page 437.
bool MakeLabel(const std::string& utf8, uint8_t out[11]);
std::string LabelText(const uint8_t raw[11]);

}  // namespace omvl::fat
