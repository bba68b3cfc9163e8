// SPDX-License-Identifier: GPL-2.0-or-later
// Bit arrays (see bitarray.h). Both families share one implementation,
// parameterised by where bit p sits in its byte; whole bytes are handled a
// byte at a time (set or cleared with memset, skipped when they cannot
// hold the bit looked for), head and tail bytes through masks.
#include "engine/imagemgm/src/base/bitarray.h"

#include <cstring>

#include "engine/imagemgm/src/base/bittables.h"

namespace VIM {

namespace {

// Bit order within a byte: LSB first, or MSB first for the ...Be family.
template <bool Be>
struct Order {
  static uint8_t Bit(uint32_t k) { return Be ? uint8_t(0x80u >> k) : uint8_t(1u << k); }
  // Bits k in [from, to) of one byte, 0 <= from <= to <= 8.
  static uint8_t Mask(uint32_t from, uint32_t to) {
    uint8_t m = 0;
    for (uint32_t k = from; k < to; ++k) m = static_cast<uint8_t>(m | Bit(k));
    return m;
  }
};

template <bool Be>
void Fill(uint8_t* array, uint32_t start, uint32_t count, bool set) {
  if (!array) return;
  uint64_t p = start;
  const uint64_t end = uint64_t{start} + count;
  while (p < end) {
    const uint32_t off = static_cast<uint32_t>(p % 8);
    if (off == 0 && end - p >= 8) {
      const uint64_t bytes = (end - p) / 8;
      std::memset(array + p / 8, set ? 0xFF : 0x00, bytes);
      p += bytes * 8;
      continue;
    }
    const uint32_t n = static_cast<uint32_t>(end - p < 8 - off ? end - p : 8 - off);
    const uint8_t m = Order<Be>::Mask(off, off + n);
    uint8_t& b = array[p / 8];
    b = static_cast<uint8_t>(set ? (b | m) : (b & ~m));
    p += n;
  }
}

// Offset from start of the first bit equal to `wanted`, or count.
template <bool Be>
uint32_t FirstBit(const uint8_t* array, uint32_t start, uint32_t count, bool wanted) {
  if (!array) return count;
  const uint8_t skip = wanted ? 0x00 : 0xFF;  // a byte that holds no wanted bit
  uint64_t p = start;
  const uint64_t end = uint64_t{start} + count;
  while (p < end) {
    const uint8_t b = array[p / 8];
    if (p % 8 == 0 && end - p >= 8 && b == skip) {
      p += 8;
      continue;
    }
    if (((b & Order<Be>::Bit(static_cast<uint32_t>(p % 8))) != 0) == wanted)
      return static_cast<uint32_t>(p - start);
    ++p;
  }
  return count;
}

template <bool Be>
uint32_t CountSet(const uint8_t* array, uint32_t start, uint32_t count) {
  if (!array) return 0;
  uint32_t total = 0;
  uint64_t p = start;
  const uint64_t end = uint64_t{start} + count;
  while (p < end) {
    const uint32_t off = static_cast<uint32_t>(p % 8);
    const uint32_t n = static_cast<uint32_t>(end - p < 8 - off ? end - p : 8 - off);
    total += BitsSetTotal[static_cast<uint8_t>(array[p / 8] & Order<Be>::Mask(off, off + n))];
    p += n;
  }
  return total;
}

template <bool Be>
uint32_t TailFree(const uint8_t* array, uint32_t size) {
  if (!array) return size;
  uint32_t p = size;  // bits below p are still to be looked at
  while (p > 0) {
    if (p % 8 == 0 && p >= 8 && array[p / 8 - 1] == 0) {
      p -= 8;
      continue;
    }
    if (array[(p - 1) / 8] & Order<Be>::Bit((p - 1) % 8)) return size - p;
    --p;
  }
  return size;
}

// The tables of one family, read in position order: clear bits at the
// start and at the end of a byte, and the mask of n bits at the start.
template <bool Be>
struct Tables {
  static uint8_t LeadClear(uint8_t b) { return Be ? BitsClearLowBe[b] : BitsClearLow[b]; }
  static uint8_t TrailClear(uint8_t b) { return Be ? BitsClearHighBe[b] : BitsClearHigh[b]; }
  static uint8_t Anywhere(uint8_t b) { return Be ? BitsClearAnywhereBe[b] : BitsClearAnywhere[b]; }
  // count bits from position `at` of the byte on (at + count <= 8).
  static uint8_t Run(uint32_t at, uint32_t count) {
    return Be ? static_cast<uint8_t>(FillMaskBe[count] >> at)
              : static_cast<uint8_t>(FillMask[count] << at);
  }
  // The positions below `at` of a byte.
  static uint8_t Below(uint32_t at) { return Be ? FillMaskBe[at] : FillMask[at]; }
};

// Lowest run of count clear bits from the hint on, ending inside the first
// `bytes` bytes and inside `size` bits; kNoBits when none. The bits of the
// hint's byte below the hint, and those of the last byte past the size,
// count as set. Short runs may lie inside one byte; longer ones (from 9
// bits on) always cross a byte boundary, so they are found as the clear
// end of one byte, the zero bytes after it and the clear start of the
// next, and a run that starts earlier is always tested first.
template <bool Be>
uint32_t FindClearHelp(const uint8_t* array, uint32_t size, uint32_t hint, uint32_t bytes,
                       uint32_t count) {
  using T = Tables<Be>;
  if (!array || count == 0) return kNoBits;
  const uint64_t sizeBytes = size / 8 + (size % 8 ? 1 : 0);
  const uint64_t last = bytes < sizeBytes ? bytes : sizeBytes;
  uint64_t run = 0;  // clear bits that end where the current byte begins
  for (uint64_t i = hint / 8; i < last; ++i) {
    uint8_t b = array[i];
    if (i == hint / 8) b = static_cast<uint8_t>(b | T::Below(hint % 8));
    if (i == size / 8 && size % 8) b = static_cast<uint8_t>(b | ~T::Below(size % 8));
    const uint64_t start = i * 8 - run;
    if (run + T::LeadClear(b) >= count)
      return start + count <= size ? static_cast<uint32_t>(start) : kNoBits;
    if (count <= 8 && T::Anywhere(b) >= count) {
      for (uint32_t at = 1; at + count <= 8; ++at)
        if ((b & T::Run(at, count)) == 0) {
          const uint64_t p = i * 8 + at;
          return p + count <= size ? static_cast<uint32_t>(p) : kNoBits;
        }
    }
    run = b == 0 ? run + 8 : T::TrailClear(b);
  }
  return kNoBits;
}

template <bool Be>
uint32_t FindClear(const uint8_t* array, uint32_t size, uint32_t hint, uint32_t count,
                   bool noWrap) {
  if (!array || count == 0) return kNoBits;
  // The bits of the last byte past the size count as set (without writing
  // them: the caller's array is read only).
  const uint64_t bytes = size / 8 + (size % 8 ? 1 : 0);
  if (hint < size) {
    const uint32_t found =
        FindClearHelp<Be>(array, size, hint, static_cast<uint32_t>(bytes), count);
    if (found != kNoBits) return found;
  }
  if (noWrap || hint == 0) return kNoBits;
  // A second pass from bit 0, far enough to find a run that starts before
  // the hint and runs across it.
  uint64_t window = count <= 1 ? hint / 8 : uint64_t{hint} / 8 + (count - 2) / 8 + 2;
  if (window > bytes) window = bytes;
  return FindClearHelp<Be>(array, size, 0, static_cast<uint32_t>(window), count);
}

}  // namespace

void SetBits(uint8_t* a, uint32_t s, uint32_t c, OMVL::CMemoryManager*) {
  Fill<false>(a, s, c, true);
}
void ClearBits(uint8_t* a, uint32_t s, uint32_t c, OMVL::CMemoryManager*) {
  Fill<false>(a, s, c, false);
}
bool AreBitsClear(const uint8_t* a, uint32_t s, uint32_t c) {
  return FirstBit<false>(a, s, c, true) == c;
}
uint32_t GetFreeBitPos(const uint8_t* a, uint32_t s, uint32_t c) {
  return FirstBit<false>(a, s, c, false);
}
uint32_t GetUsedBitPos(const uint8_t* a, uint32_t s, uint32_t c) {
  return FirstBit<false>(a, s, c, true);
}
uint32_t GetTailFree(const uint8_t* a, uint32_t size) { return TailFree<false>(a, size); }
uint32_t GetNumberOfSetBits(const uint8_t* a, uint32_t s, uint32_t c) {
  return CountSet<false>(a, s, c);
}
uint32_t FindClearBits(const uint8_t* a, uint32_t size, uint32_t hint, uint32_t count,
                       bool noWrap) {
  return FindClear<false>(a, size, hint, count, noWrap);
}

void SetBitsBe(uint8_t* a, uint32_t s, uint32_t c, OMVL::CMemoryManager*) {
  Fill<true>(a, s, c, true);
}
void ClearBitsBe(uint8_t* a, uint32_t s, uint32_t c, OMVL::CMemoryManager*) {
  Fill<true>(a, s, c, false);
}
bool AreBitsClearBe(const uint8_t* a, uint32_t s, uint32_t c) {
  return FirstBit<true>(a, s, c, true) == c;
}
uint32_t GetFreeBitPosBe(const uint8_t* a, uint32_t s, uint32_t c) {
  return FirstBit<true>(a, s, c, false);
}
uint32_t GetUsedBitPosBe(const uint8_t* a, uint32_t s, uint32_t c) {
  return FirstBit<true>(a, s, c, true);
}
uint32_t GetTailFreeBe(const uint8_t* a, uint32_t size) { return TailFree<true>(a, size); }
uint32_t GetNumberOfSetBitsBe(const uint8_t* a, uint32_t s, uint32_t c) {
  return CountSet<true>(a, s, c);
}
uint32_t FindClearBitsBe(const uint8_t* a, uint32_t size, uint32_t hint, uint32_t count,
                         bool noWrap) {
  return FindClear<true>(a, size, hint, count, noWrap);
}

uint32_t FindClearBitsHelp(const uint8_t* a, uint32_t size, uint32_t hint, uint32_t bytes,
                           uint32_t count) {
  return FindClearHelp<false>(a, size, hint, bytes, count);
}
uint32_t FindClearBitsHelpBe(const uint8_t* a, uint32_t size, uint32_t hint, uint32_t bytes,
                             uint32_t count) {
  return FindClearHelp<true>(a, size, hint, bytes, count);
}

bool GetBit(const uint8_t* array, uint32_t position) {
  return array && (array[position / 8] & Order<false>::Bit(position % 8)) != 0;
}

bool GetBitBe(const uint8_t* array, uint32_t position) {
  return array && (array[position / 8] & Order<true>::Bit(position % 8)) != 0;
}

bool AreBitsClearBeSlow(const uint8_t* array, uint32_t start, uint32_t count) {
  for (uint64_t p = start; p < uint64_t{start} + count; ++p)
    if (GetBitBe(array, static_cast<uint32_t>(p))) return false;
  return true;
}

bool AreBitsSetBeSlow(const uint8_t* array, uint32_t start, uint32_t count) {
  for (uint64_t p = start; p < uint64_t{start} + count; ++p)
    if (!GetBitBe(array, static_cast<uint32_t>(p))) return false;
  return true;
}

}  // namespace VIM
