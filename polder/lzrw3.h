// SPDX-License-Identifier: GPL-2.0-or-later
// LZRW3: the single-pass LZ77 coder whose copy items name a slot of a
// 4096-entry hash table instead of an offset, so that the decoder rebuilds
// the table the coder used. One of the container's block compression
// methods.
//
// A compressed block starts with a flag byte (0: groups of items follow;
// 1: the input follows unchanged) and three zero bytes. A group is a
// little-endian control word followed by up to 16 items; bit i set makes
// item i a copy item of two bytes (high four bits of the slot and length
// minus 3, then the low eight bits of the slot), clear a literal byte.
//
// The table lives in caller-supplied work memory and holds 32-bit
// positions, not pointers, so the same 16 KiB serve 32- and 64-bit hosts.
#pragma once
#include <cstddef>
#include <cstdint>

namespace polder::lzrw3 {

inline constexpr uint32_t kHeaderBytes = 4;
inline constexpr uint8_t kFlagCompressed = 0;
inline constexpr uint8_t kFlagStored = 1;
// Work memory the two functions need: the table after rounding the
// address up to a multiple of 4.
inline constexpr size_t kWorkBytes = 16400;
// The destination of the coder holds at least the source length plus this.
inline constexpr uint32_t kCompressSlack = 32;

}  // namespace polder::lzrw3

extern "C" {

// Codes `srcLen` bytes of `src` into `dst`, which holds at least
// srcLen + kCompressSlack bytes; never writes past that. Returns the coded
// length and stores it in *dstLen. Falls back to a stored copy (flag 1,
// length srcLen + 4) when the groups would not be shorter than the input.
uint32_t lzrw3_compress(void* work, const uint8_t* src, uint32_t srcLen, uint8_t* dst,
                        uint32_t* dstLen);

// Decodes `srcLen` bytes of `src` into `dst`, whose capacity is *dstLen on
// entry; *dstLen holds the bytes produced on return. Returns 0, or -1 when
// the output would not fit (nothing is written past the capacity) or the
// block is shorter than its flag bytes. A block that ends inside a group
// is decoded up to its end.
int32_t lzrw3_uncompress(void* work, const uint8_t* src, uint32_t srcLen, uint8_t* dst,
                         uint32_t* dstLen);

}  // extern "C"
