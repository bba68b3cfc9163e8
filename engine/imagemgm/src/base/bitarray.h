// SPDX-License-Identifier: GPL-2.0-or-later
// Bit arrays over caller-owned byte buffers, as block and sector bitmaps of
// image formats keep them. A set bit is used, a clear bit free. Two
// families: bit p is bit (p mod 8) of byte p / 8 (0x01 first), or, in the
// ...Be family, bit 7 - (p mod 8) (0x80 first). Positions and counts are
// 32-bit; nothing is allocated and nothing is kept between calls.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_services.h"

namespace VIM {

// The memory manager argument is accepted for the callers' sake and unused.
void SetBits(uint8_t* array, uint32_t start, uint32_t count, OMVL::CMemoryManager* mm);
void ClearBits(uint8_t* array, uint32_t start, uint32_t count, OMVL::CMemoryManager* mm);
bool AreBitsClear(const uint8_t* array, uint32_t start, uint32_t count);
// Offset from start of the first clear (free) or set (used) bit of the
// range; count when there is none.
uint32_t GetFreeBitPos(const uint8_t* array, uint32_t start, uint32_t count);
uint32_t GetUsedBitPos(const uint8_t* array, uint32_t start, uint32_t count);
bool GetBit(const uint8_t* array, uint32_t position);
// Clear bits at the end of an array of `size` bits.
uint32_t GetTailFree(const uint8_t* array, uint32_t size);
uint32_t GetNumberOfSetBits(const uint8_t* array, uint32_t start, uint32_t count);
// First bit of a run of `count` (at least 1) clear bits inside `size` bits:
// the lowest one at or after hint, else (unless noWrap, and only for a
// nonzero hint) the lowest one ending near the hint; kNoBits when none.
uint32_t FindClearBits(const uint8_t* array, uint32_t size, uint32_t hint, uint32_t count,
                       bool noWrap);

void SetBitsBe(uint8_t* array, uint32_t start, uint32_t count, OMVL::CMemoryManager* mm);
void ClearBitsBe(uint8_t* array, uint32_t start, uint32_t count, OMVL::CMemoryManager* mm);
bool AreBitsClearBe(const uint8_t* array, uint32_t start, uint32_t count);
uint32_t GetFreeBitPosBe(const uint8_t* array, uint32_t start, uint32_t count);
uint32_t GetUsedBitPosBe(const uint8_t* array, uint32_t start, uint32_t count);
uint32_t GetTailFreeBe(const uint8_t* array, uint32_t size);
uint32_t GetNumberOfSetBitsBe(const uint8_t* array, uint32_t start, uint32_t count);
uint32_t FindClearBitsBe(const uint8_t* array, uint32_t size, uint32_t hint, uint32_t count,
                         bool noWrap);
// The search behind FindClearBits: the lowest run of `count` clear bits
// at or after hint (the hint's byte's bits below it count as set) that
// ends inside the first `bytes` bytes and inside `size` bits; kNoBits
// when there is none.
uint32_t FindClearBitsHelp(const uint8_t* array, uint32_t size, uint32_t hint, uint32_t bytes,
                           uint32_t count);
uint32_t FindClearBitsHelpBe(const uint8_t* array, uint32_t size, uint32_t hint, uint32_t bytes,
                             uint32_t count);
bool GetBitBe(const uint8_t* array, uint32_t position);
bool AreBitsClearBeSlow(const uint8_t* array, uint32_t start, uint32_t count);
bool AreBitsSetBeSlow(const uint8_t* array, uint32_t start, uint32_t count);

inline constexpr uint32_t kNoBits = 0xFFFFFFFF;

}  // namespace VIM
