// SPDX-License-Identifier: GPL-2.0-or-later
// Bit arrays in both bit orders: the cases the image formats' bitmaps meet,
// and a sweep of every range of a small array against bit-by-bit answers.
#include "engine/imagemgm/src/base/bitarray.h"

#include <algorithm>

#include "engine/imagemgm/src/base/bittables.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace VIM;

TEST(BitArray, SetAndClearInBothOrders) {
  struct Case {
    uint32_t start, count;
    std::vector<uint8_t> lsb, msb;
  } cases[] = {
      {3, 2, {0x18, 0x00}, {0x18, 0x00}},
      {6, 4, {0xC0, 0x03}, {0x03, 0xC0}},
      {0, 16, {0xFF, 0xFF}, {0xFF, 0xFF}},
      {1, 0, {0x00, 0x00}, {0x00, 0x00}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> a(2, 0), b(2, 0);
    SetBits(a.data(), c.start, c.count, nullptr);
    SetBitsBe(b.data(), c.start, c.count, nullptr);
    EXPECT_EQ(a, c.lsb) << c.start << "+" << c.count;
    EXPECT_EQ(b, c.msb) << c.start << "+" << c.count;
    ClearBits(a.data(), c.start, c.count, nullptr);
    ClearBitsBe(b.data(), c.start, c.count, nullptr);
    EXPECT_EQ(a, std::vector<uint8_t>(2, 0));
    EXPECT_EQ(b, std::vector<uint8_t>(2, 0));
  }
}

TEST(BitArray, SearchesAndCounts) {
  const uint8_t allSet[2] = {0xFF, 0xFF};
  const uint8_t clear[2] = {0x00, 0x00};
  EXPECT_EQ(GetFreeBitPos(allSet, 3, 10), 10u);
  EXPECT_EQ(GetUsedBitPos(clear, 3, 10), 10u);
  const uint8_t lowSix[2] = {0x3F, 0x00};
  EXPECT_EQ(GetFreeBitPos(lowSix, 5, 8), 1u);  // bit 6
  const uint8_t twelve[2] = {0x01, 0x00};
  EXPECT_EQ(GetTailFree(twelve, 12), 11u);
  EXPECT_EQ(GetTailFree(clear, 12), 12u);
  EXPECT_EQ(GetNumberOfSetBits(allSet, 4, 8), 8u);
  EXPECT_TRUE(AreBitsClear(allSet, 5, 0));
  EXPECT_TRUE(GetBitBe(lowSix, 2));
  EXPECT_FALSE(GetBitBe(lowSix, 1));
  EXPECT_TRUE(AreBitsSetBeSlow(lowSix, 2, 6));
  EXPECT_TRUE(AreBitsClearBeSlow(lowSix, 8, 8));
}

TEST(BitArray, FindClearBits) {
  const uint8_t gap[3] = {0xFF, 0x00, 0xFF};
  EXPECT_EQ(FindClearBits(gap, 24, 0, 8, false), 8u);
  EXPECT_EQ(FindClearBits(gap, 24, 16, 8, false), 8u);  // second pass from bit 0
  EXPECT_EQ(FindClearBits(gap, 24, 16, 8, true), kNoBits);
  EXPECT_EQ(FindClearBitsBe(gap, 24, 16, 8, false), 8u);
  // Bits past the size never complete a run, and the array is left as it was.
  uint8_t twelve[2] = {0xFF, 0x00};
  EXPECT_EQ(FindClearBits(twelve, 12, 0, 6, false), kNoBits);
  EXPECT_EQ(twelve[1], 0x00);
  EXPECT_EQ(FindClearBits(twelve, 12, 0, 4, false), 8u);
  // A run of one below the hint, in the hint's own byte, is not found.
  const uint8_t oneFree[1] = {0xFE};
  EXPECT_EQ(FindClearBits(oneFree, 8, 3, 1, false), kNoBits);
  EXPECT_EQ(FindClearBits(oneFree, 8, 0, 1, false), 0u);
  // Long runs across whole zero bytes.
  std::vector<uint8_t> wide(8, 0xFF);
  wide[2] = 0x80;  // bits 16..22 clear
  wide[3] = wide[4] = 0x00;
  wide[5] = 0xFE;  // bit 40 clear: a run of 17 from bit 24
  EXPECT_EQ(FindClearBits(wide.data(), 64, 0, 18, false), kNoBits);
  EXPECT_EQ(FindClearBits(wide.data(), 64, 0, 17, false), 24u);
  EXPECT_EQ(FindClearBits(wide.data(), 64, 0, 7, false), 16u);
}

// Every range of a 40-bit array against answers worked out bit by bit.
TEST(BitArray, EveryRangeAgreesWithBitByBit) {
  const std::vector<uint8_t> bytes = {0xA5, 0x00, 0xFF, 0x3C, 0x81};
  auto lsb = [&](uint32_t p) { return (bytes[p / 8] >> (p % 8)) & 1; };
  auto msb = [&](uint32_t p) { return (bytes[p / 8] >> (7 - p % 8)) & 1; };
  for (uint32_t start = 0; start < 40; ++start) {
    for (uint32_t count = 0; start + count <= 40; ++count) {
      uint32_t free1 = count, used1 = count, set1 = 0, free2 = count, used2 = count, set2 = 0;
      for (uint32_t i = 0; i < count; ++i) {
        if (!lsb(start + i) && free1 == count) free1 = i;
        if (lsb(start + i) && used1 == count) used1 = i;
        set1 += lsb(start + i);
        if (!msb(start + i) && free2 == count) free2 = i;
        if (msb(start + i) && used2 == count) used2 = i;
        set2 += msb(start + i);
      }
      ASSERT_EQ(GetFreeBitPos(bytes.data(), start, count), free1) << start << "+" << count;
      ASSERT_EQ(GetUsedBitPos(bytes.data(), start, count), used1) << start << "+" << count;
      ASSERT_EQ(GetNumberOfSetBits(bytes.data(), start, count), set1);
      ASSERT_EQ(AreBitsClear(bytes.data(), start, count), set1 == 0);
      ASSERT_EQ(GetFreeBitPosBe(bytes.data(), start, count), free2) << start << "+" << count;
      ASSERT_EQ(GetUsedBitPosBe(bytes.data(), start, count), used2);
      ASSERT_EQ(GetNumberOfSetBitsBe(bytes.data(), start, count), set2);
      ASSERT_EQ(AreBitsClearBe(bytes.data(), start, count), set2 == 0);
    }
  }
}

}  // namespace

namespace {

// The tables against their rules, entry by entry, counted bit by bit.
TEST(BitArray, TheTablesFollowTheirRules) {
  auto bit = [](uint32_t b, int k) { return ((b >> k) & 1u) != 0; };
  for (uint32_t n = 0; n <= 8; ++n) {
    EXPECT_EQ(FillMask[n], (1u << n) - 1) << n;
    EXPECT_EQ(uint8_t(FillMask[n] | ZeroMask[n]), 0xFF) << n;
    EXPECT_EQ(FillMask[n] & ZeroMask[n], 0) << n;
    EXPECT_EQ(FillMaskBe[n], uint8_t(0xFF00u >> n)) << n;
    EXPECT_EQ(uint8_t(FillMaskBe[n] | ZeroMaskBe[n]), 0xFF) << n;
  }
  for (uint32_t b = 0; b < 256; ++b) {
    int setLow = 0, clearLow = 0, clearHigh = 0, setHigh = 0, total = 0, longest = 0, run = 0;
    while (setLow < 8 && bit(b, setLow)) ++setLow;
    while (clearLow < 8 && !bit(b, clearLow)) ++clearLow;
    while (clearHigh < 8 && !bit(b, 7 - clearHigh)) ++clearHigh;
    while (setHigh < 8 && bit(b, 7 - setHigh)) ++setHigh;
    for (int k = 0; k < 8; ++k) {
      total += bit(b, k);
      run = bit(b, k) ? 0 : run + 1;
      longest = std::max(longest, run);
    }
    SCOPED_TRACE(b);
    EXPECT_EQ(BitsSetLow[b], setLow);
    EXPECT_EQ(BitsClearLow[b], clearLow);
    EXPECT_EQ(BitsClearHigh[b], clearHigh);
    EXPECT_EQ(BitsSetLowBe[b], setHigh);
    EXPECT_EQ(BitsClearLowBe[b], clearHigh);
    EXPECT_EQ(BitsClearHighBe[b], clearLow);
    EXPECT_EQ(BitsSetTotal[b], total);
    EXPECT_EQ(BitsClearAnywhere[b], longest);
    EXPECT_EQ(BitsClearAnywhereBe[b], longest);
  }
}

// The search of every run length (each of its three kinds: inside a byte,
// across one boundary, across zero bytes) from every hint, over arrays
// of random bytes with runs of zero bytes, against a bit-by-bit search.
TEST(BitArray, FindClearBitsHelpFindsTheLowestRun) {
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0xFF;
  };
  for (int round = 0; round < 40; ++round) {
    std::vector<uint8_t> a(12);
    for (uint8_t& b : a) {
      const uint32_t r = next();
      b = r < 80 ? 0 : static_cast<uint8_t>(next() & next());
    }
    const uint32_t size = 90 - static_cast<uint32_t>(round % 7);
    for (uint32_t bytes : {12u, 6u}) {
      for (uint32_t count = 1; count <= 30; ++count) {
        for (uint32_t hint = 0; hint < size; hint += 3) {
          for (bool be : {false, true}) {
            auto isSet = [&](uint32_t p) {
              return be ? GetBitBe(a.data(), p) : ((a[p / 8] >> (p % 8)) & 1u) != 0;
            };
            uint32_t want = kNoBits;
            for (uint32_t p = hint; want == kNoBits && p + count <= size && p + count <= bytes * 8;
                 ++p) {
              bool clear = true;
              for (uint32_t k = 0; clear && k < count; ++k) clear = !isSet(p + k);
              if (clear) want = p;
            }
            const uint32_t got = be ? FindClearBitsHelpBe(a.data(), size, hint, bytes, count)
                                    : FindClearBitsHelp(a.data(), size, hint, bytes, count);
            ASSERT_EQ(got, want) << "round " << round << " count " << count << " hint " << hint
                                 << " bytes " << bytes << (be ? " Be" : "");
          }
        }
      }
    }
  }
}

}  // namespace
