// SPDX-License-Identifier: GPL-2.0-or-later
// Bit arrays (see bitarray.h). Both families share one implementation,
// parameterised by where bit p sits in its byte; whole bytes are handled a
// byte at a time (set or cleared with memset, skipped when they cannot
// hold the bit looked for), head and tail bytes through masks.
#include "engine/imagemgm/src/base/bitarray.h"

#include <cstring>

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

uint32_t PopCount(uint8_t b) {
  uint32_t n = 0;
  for (; b; b = static_cast<uint8_t>(b & (b - 1))) ++n;
  return n;
}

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
    total += PopCount(static_cast<uint8_t>(array[p / 8] & Order<Be>::Mask(off, off + n)));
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

// Lowest p in [from, limit - count] whose count bits are all clear.
template <bool Be>
uint32_t FindRun(const uint8_t* array, uint32_t from, uint32_t limit, uint32_t count) {
  uint64_t run = 0;
  uint64_t p = from;
  while (p < limit) {
    const uint8_t b = array[p / 8];
    if (p % 8 == 0 && limit - p >= 8 && (b == 0x00 || b == 0xFF)) {
      if (b == 0xFF) {
        run = 0;
      } else {
        run += 8;
        if (run >= count) return static_cast<uint32_t>(p + 8 - run);
      }
      p += 8;
      continue;
    }
    if (b & Order<Be>::Bit(static_cast<uint32_t>(p % 8))) {
      run = 0;
    } else if (++run == count) {
      return static_cast<uint32_t>(p + 1 - count);
    }
    ++p;
  }
  return kNoBits;
}

template <bool Be>
uint32_t FindClear(const uint8_t* array, uint32_t size, uint32_t hint, uint32_t count,
                   bool noWrap) {
  if (!array || count == 0) return kNoBits;
  if (hint < size) {
    const uint32_t found = FindRun<Be>(array, hint, size, count);
    if (found != kNoBits) return found;
  }
  if (noWrap || hint == 0) return kNoBits;
  // A second pass from bit 0, far enough to find a run that starts before
  // the hint and runs across it.
  const uint64_t bytes = size / 8 + (size % 8 ? 1 : 0);
  uint64_t window = count <= 1 ? hint / 8 : uint64_t{hint} / 8 + (count - 2) / 8 + 2;
  if (window > bytes) window = bytes;
  uint64_t limit = window * 8;
  if (limit > size) limit = size;
  return FindRun<Be>(array, 0, static_cast<uint32_t>(limit), count);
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
