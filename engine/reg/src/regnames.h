// SPDX-License-Identifier: GPL-2.0-or-later
// Names of keys and values as the hive stores and orders them. A name
// comes in single bytes (each the code point 0 to 255) or in UTF-16LE
// units, with a length in characters; two names compare character by
// character after both are upcased, so that "controlset001" finds
// "ControlSet001".
#pragma once
#include <cstdint>

#include "prim/byteorder.h"

namespace REGNT {

// The registry's own upcase mapping of one UTF-16 code unit.
char16_t UpcaseUnicodeChar(char16_t c);

// A name in memory: not owned, never terminated.
struct NameRef {
  const uint8_t* bytes = nullptr;
  bool wide = false;
  uint32_t length = 0;  // characters

  char16_t At(uint32_t i) const {
    return wide ? static_cast<char16_t>(le::u16(bytes + 2 * size_t{i})) : char16_t{bytes[i]};
  }
  uint32_t StoredBytes() const { return wide ? 2 * length : length; }
  // True when every character is below 0x100, so that the name can be
  // stored in single bytes.
  bool FitsSingleBytes() const;
  // The first `n` characters (at most the whole name).
  NameRef Prefix(uint32_t n) const {
    NameRef p = *this;
    if (n < p.length) p.length = n;
    return p;
  }
};

// The name order: the difference of the first two upcased characters that
// differ, else the difference of the lengths.
int CompareNames(const NameRef& a, const NameRef& b);

// The hash of an "lh" leaf entry: h * 37 + upcased character, wrapping.
uint32_t ComputeHashKey(const NameRef& name);

// The hint of an "lf" leaf entry: the first up to 4 characters as single
// bytes, stopping before a character of 0x100 or above, zero bytes after.
void MakeNameHint(const NameRef& name, uint8_t hint[4]);

// The hint as a name: its bytes up to the first zero, at most 4.
NameRef HintName(const uint8_t* hint);

}  // namespace REGNT
