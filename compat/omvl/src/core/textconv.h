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

}  // namespace omvl
