// SPDX-License-Identifier: GPL-2.0-or-later
// A GUID as text: 36 characters in the standard order, the first three
// fields byte-reversed, no braces.
#pragma once
#include <cstdint>

enum : uint32_t { GUID2STRING_UPPER = 0x01 };

// Writes the 16 bytes at guid as text and a terminating zero into out, in
// upper-case digits when flags has GUID2STRING_UPPER. Answers 36, or 0 and
// writes nothing when size leaves no room for the terminator.
extern "C" uint32_t Guid2String(const void* guid, char* out, uint32_t size, uint32_t flags);
