// SPDX-License-Identifier: GPL-2.0-or-later
// Two small text helpers of the registry callers: names move between
// single bytes and UTF-16 by widening or truncating each character, and
// byte ranges compare without regard to case.
#pragma once
#include <cstdint>

enum RegConvertDirection : uint32_t {
  REG_CONVERT_TO_WIDE = 0,    // single bytes to UTF-16
  REG_CONVERT_TO_NARROW = 1,  // UTF-16 to single bytes (any direction but 0)
};

// Converts `length` characters of `source`. Copying stops at the capacity,
// at the end of the source and, without `keepZeros`, at a zero character.
// To UTF-16: a zero unit follows when room is left, and the produced
// length is in bytes, the zero included. To single bytes: a zero byte
// follows when room is left and there is a target, not counted; the
// produced length is in characters. A null target only measures.
void Reg_Convert(uint32_t direction, const void* source, uint32_t length, void* target,
                 uint32_t capacity, uint32_t* produced, bool keepZeros);

// The first non-zero difference of the two ranges' bytes upcased with the
// C library's rule, else 0.
int memicmp(const void* first, const void* second, uint32_t count);
