// SPDX-License-Identifier: GPL-2.0-or-later
// Names and labels between the interface's string types (1 UTF-8, 2
// UTF-16) and the drivers' UTF-8.
#pragma once
#include <cstdint>
#include <string>

namespace omvl {

// A zero-terminated name of the given type as UTF-8; false for a null
// name, an unknown type or text that is not valid in its encoding.
bool NameToUtf8(uint32_t type, const void* name, std::string* out);
// The same for a name of a given length in characters (code units).
bool NameToUtf8(uint32_t type, const void* name, uint32_t length, std::string* out);
bool Utf8ToUtf16(const std::string& in, std::u16string* out);
bool Utf16ToUtf8(const std::u16string& in, std::string* out);

// Writes text of the given type into a buffer of `bytes` bytes, cut at a
// character boundary so that the zero terminator always fits; answers the
// characters (code units) written without the terminator.
uint32_t PutText(uint32_t type, const std::string& utf8, void* buffer, uint32_t bytes);

// Code points of the drivers' on-disk names, which keep to their own rules
// of refusal rather than the interface's (embedded NULs pass, for one).
// The code point of the strict UTF-8 sequence at in[*at], moving *at past
// it; false for a malformed or cut-short sequence, an overlong form, an
// encoded surrogate or a value beyond U+10FFFF.
bool NextUtf8(const std::string& in, size_t* at, uint32_t* cp);
// The code point at in[*at] of UTF-16 text of `length` units, moving *at
// past it: a pair makes one, an unpaired surrogate reads as U+FFFD.
uint32_t NextUtf16(const char16_t* in, size_t length, size_t* at);
// Appends a code point up to U+10FFFF.
void AppendUtf8(uint32_t cp, std::string* out);
void AppendUtf16(uint32_t cp, std::u16string* out);

}  // namespace omvl
