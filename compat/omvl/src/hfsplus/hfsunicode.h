// SPDX-License-Identifier: GPL-2.0-or-later
// HFS+ names: UTF-16 in the decomposed form, at most 255 units, ordered
// case-insensitively on HFS+ and on case-folding HFSX volumes, and by
// binary value on case-sensitive HFSX volumes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace omvl::hfs {

inline constexpr size_t kMaxNameUnits = 255;

// UTF-8 name of our interface to the stored form: decomposed, canonically
// ordered, ':' stored as '/' (the catalog keeps the classic Mac separator
// swapped). False for invalid UTF-8, an empty name, '/' or NUL inside, or
// more than 255 units.
bool NameFromUtf8(const std::string& utf8, std::u16string* name);
// Stored name to UTF-8 ('/' shown as ':'); unpaired surrogates become
// U+FFFD.
std::string NameToUtf8(const char16_t* name, size_t length);
inline std::string NameToUtf8(const std::u16string& name) {
  return NameToUtf8(name.data(), name.size());
}

// Decomposes UTF-16 text into the stored form (no length limit applied).
std::u16string Decompose(const std::u16string& text);

// The case-insensitive order of HFS+ catalog names; ignorable characters
// do not count.
int CompareFolded(const char16_t* a, size_t alen, const char16_t* b, size_t blen);
// The binary order of case-sensitive HFSX.
int CompareBinary(const char16_t* a, size_t alen, const char16_t* b, size_t blen);

}  // namespace omvl::hfs
