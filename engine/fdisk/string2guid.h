// SPDX-License-Identifier: GPL-2.0-or-later
// GUID text back to bytes: the 36-character form that Guid2String writes.
#pragma once
#include <cstdint>

#include "prim/guid.h"

namespace FDISK {

// Parses the fields that lie wholly within length characters (the others
// are taken as zero). False on a bad digit or a missing dash after a parsed
// field; the GUID may then be partly filled.
bool String2GuidEx(GUID* out, const char* text, uint32_t length);
// Reads count hexadecimal digits (0-9, A-F, a-f only).
bool ParseHexString(const char* text, uint32_t count, uint32_t* out);

}  // namespace FDISK

// True when text is exactly one GUID of 36 characters and its end.
extern "C" bool String2Guid(GUID* out, const char* text);
