// SPDX-License-Identifier: GPL-2.0-or-later
// Decoding and encoding of single UTF-8 sequences, shared by every
// conversion of the library so that they all accept exactly the same text.
#pragma once

#include <cstdint>

namespace unitext {

// Largest number of bytes in one UTF-8 sequence.
constexpr uint32_t kMaxUtf8 = 4;

// Decodes the sequence at `p`, of which `avail` bytes may be read. Returns
// its length (1 to 4) and stores the code point, 0 at the terminator (or for
// a null pointer), UNITEXT_INVALID when invalid or cut short. Bytes are read one by one
// and no further than the first one that fails, so a zero-terminated text
// is never read past its terminator.
__attribute__((visibility("hidden"))) int decode_utf8(const char* p, uint32_t avail, char32_t* cp);

// Encodes a code point up to U+10FFFF in 1 to 4 bytes; returns the count.
__attribute__((visibility("hidden"))) int encode_utf8(char32_t cp, char out[kMaxUtf8]);

}  // namespace unitext
