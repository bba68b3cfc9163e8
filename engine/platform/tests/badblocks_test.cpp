// SPDX-License-Identifier: GPL-2.0-or-later
// Sparse bad-block bitmaps and the per-disk set of them.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>

#include "engine/platform/disks/badblocks.h"
#include "engine/platform/disks/badblocks_bitmap.h"

using BadBlockMap::CBadBlockMaps;
using BadBlockMap::CDynamicBitMapImpl;

// Exercises the sparse bitmap alone, then the set that keeps one map per disk. A map's size is a
// whole number of 16384-bit buckets, and a bucket comes into being when a bit in it is written, so
// the tests watch sizes and bucket counts as well as bits. count and find take a first and a last
// bit, both included; find returns the length of the first run of set bits and stores its two ends
// through its last arguments. The set is owned by the test, which works with its maps through
// plain pointers.
TEST(DynamicBitMap, SizeIsWholeBuckets) {
  struct Case {
    uint64_t bits, size;
  } cases[] = {{0, 0}, {1, 16384}, {16384, 16384}, {16385, 32768}, {40000, 49152}};
  for (const auto& c : cases) EXPECT_EQ(CDynamicBitMapImpl(c.bits).size(), c.size) << c.bits;
}

TEST(DynamicBitMap, EmptyMapReadsZeroAndFindsNothing) {
  CDynamicBitMapImpl m(0);
  m.setBit(0, true);
  EXPECT_FALSE(m.getBit(0));
  EXPECT_FALSE(m[0]);
  EXPECT_EQ(m.count(0, 1000), 0u);
  uint64_t rf = 0, rl = 0;
  EXPECT_EQ(m.find(0, 1000, rf, rl), 0u);
  // With nothing found the ends describe an empty run: first is last + 1, so rl - rf + 1 is still
  // the length, here 1000 - 1001 + 1 = 0.
  EXPECT_EQ(rf, 1001u);
  EXPECT_EQ(rl, 1000u);
  EXPECT_EQ(m.bucketCount(), 0u);
}

TEST(DynamicBitMap, SetSizeRoundsDownAndKeepsBuckets) {
  CDynamicBitMapImpl m(40000);
  // The constructor rounds up, 40000 bits to three buckets, but setSize rounds down: 20000 leaves
  // one bucket, so the write to bit 17000 is dropped.
  m.setSize(20000);
  EXPECT_EQ(m.size(), 16384u);
  m.setBit(17000, true);
  EXPECT_FALSE(m.getBit(17000));
  m.setBit(100, true);
  EXPECT_TRUE(m.getBit(100));
}

TEST(DynamicBitMap, ClearingABitStillMakesItsBucket) {
  CDynamicBitMapImpl m(100000);
  m.setBit(100, false);
  EXPECT_EQ(m.bucketCount(), 1u);
  EXPECT_EQ(m.count(0, 99999), 0u);
  // 100000 bits round up to 7 buckets, bits 0 to 114687; bit 116384 lies past them.
  m.setBit(100000 + 16384, true);  // beyond the map: nothing
  EXPECT_EQ(m.bucketCount(), 1u);
}

TEST(DynamicBitMap, RunAcrossABucketBoundary) {
  CDynamicBitMapImpl m(100000);
  // Bits 16380 to 16389: four end bucket 0 and six begin bucket 1, so find has to join two
  // buckets.
  m.setBits(16380, 10, true);
  uint64_t rf = 0, rl = 0;
  EXPECT_EQ(m.find(0, 100000, rf, rl), 10u);
  EXPECT_EQ(rf, 16380u);
  EXPECT_EQ(rl, 16389u);
  // Stops at last.
  EXPECT_EQ(m.find(16382, 16385, rf, rl), 4u);
  // The window begins inside the run, so the answer is clipped at both ends.
  EXPECT_EQ(rf, 16382u);
  EXPECT_EQ(rl, 16385u);
}

TEST(DynamicBitMap, RunEndsAtTheBucketEndWhenTheNextStartsClear) {
  CDynamicBitMapImpl m(100000);
  m.setBits(16380, 4, true);
  // The second run starts 116 bits into bucket 1. The first ends on the last bit of bucket 0, and
  // find must not carry it over the clear bits between.
  m.setBits(16500, 11, true);
  uint64_t rf = 0, rl = 0;
  EXPECT_EQ(m.find(0, 100000, rf, rl), 4u);
  EXPECT_EQ(rf, 16380u);
  EXPECT_EQ(rl, 16383u);
  EXPECT_EQ(m.count(0, 100000), 15u);
  EXPECT_EQ(m.find(16384, 100000, rf, rl), 11u);
  EXPECT_EQ(rf, 16500u);
}

TEST(DynamicBitMap, FindWithoutSetBits) {
  CDynamicBitMapImpl m(100000);
  uint64_t rf = 0, rl = 0;
  EXPECT_EQ(m.find(200, 300, rf, rl), 0u);
  EXPECT_EQ(rf, 301u);
  EXPECT_EQ(rl, 300u);
  // Set bits directly beside the window on both sides show that neither bound is off by one.
  m.setBit(199, true);
  m.setBit(301, true);
  EXPECT_EQ(m.find(200, 300, rf, rl), 0u);
  EXPECT_EQ(rf, 301u);
}

TEST(DynamicBitMap, CountPartialBytes) {
  CDynamicBitMapImpl m(100000);
  m.setBits(0, 8, true);
  struct Case {
    // Only bits 0 to 7 are set. The cases cover part of a byte, one bit, a range with nothing set,
    // reversed bounds, which count as empty, and a last bit far beyond the map.
    uint64_t first, last, want;
  } cases[] = {{1, 3, 3}, {0, 7, 8}, {7, 7, 1}, {8, 100, 0}, {5, 3, 0}, {0, UINT64_MAX, 8}};
  for (const auto& c : cases)
    EXPECT_EQ(m.count(c.first, c.last), c.want) << c.first << ".." << c.last;
}

TEST(DynamicBitMap, ClearForgetsBucketsButKeepsTheSize) {
  CDynamicBitMapImpl m(100000);
  m.setBits(5, 3, true);
  m.setBit(70000, true);
  m.clear();
  EXPECT_EQ(m.bucketCount(), 0u);
  EXPECT_EQ(m.size(), 7u * 16384);
  EXPECT_EQ(m.count(0, 100000), 0u);
  // A cleared map can be used again at once: the write makes a new bucket.
  m.setBit(70000, true);
  EXPECT_TRUE(m.getBit(70000));
}

// Random bits in random order against a plain set: the cursor walks in
// both directions and bucket insertion keeps the list sorted.
TEST(DynamicBitMap, AgreesWithAPlainSetUnderRandomUse) {
  const uint64_t kBits = 50 * 16384;
  CDynamicBitMapImpl m(kBits);
  std::set<uint64_t> ref;
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 gen(11);
  for (int i = 0; i < 3000; ++i) {
    const uint64_t b = gen() % kBits;
    const bool v = gen() % 4 != 0;
    m.setBit(b, v);
    if (v)
      ref.insert(b);
    else
      ref.erase(b);
  }
  for (int i = 0; i < 200; ++i) {
    uint64_t a = gen() % kBits, b = gen() % kBits;
    if (a > b) std::swap(a, b);
    // The two iterators enclose the members from a to b inclusive, so their distance is the
    // expected count and lo the expected start of the run.
    const auto lo = ref.lower_bound(a), hi = ref.upper_bound(b);
    EXPECT_EQ(m.count(a, b), static_cast<uint64_t>(std::distance(lo, hi)));
    uint64_t rf = 0, rl = 0;
    const uint32_t len = m.find(a, b, rf, rl);
    if (lo == hi) {
      EXPECT_EQ(len, 0u);
      continue;
    }
    EXPECT_EQ(rf, *lo);
    uint64_t end = *lo;
    while (end < b && ref.count(end + 1)) ++end;
    EXPECT_EQ(rl, end);
    EXPECT_EQ(len, end - *lo + 1);
  }
  for (uint64_t b : ref) ASSERT_TRUE(m.getBit(b));
}

TEST(BadBlockMaps, ErrorRunLength) {
  std::unique_ptr<CBadBlockMaps> set(BadBlockMap::CreateBadBlockMaps(4));
  auto* map = set->createBadBlockMap(3, 1000);
  ASSERT_NE(map, nullptr);
  map->logError(1);
  map->logError(2);
  map->logError(3);
  // A success ends the run of three errors, so the one after it counts as 1.
  map->logSuccess();
  map->logError(4);
  EXPECT_EQ(map->errorRunLength(), 1u);
  EXPECT_EQ(map->diskNo(), 3u);
  // The bitmap face works through the map, setBits included.
  map->setBits(10, 3, true);
  EXPECT_EQ(map->count(0, 999), 3u);
  EXPECT_TRUE((*map)[11]);
  EXPECT_EQ(map->size(), 16384u);
}

TEST(BadBlockMaps, FullSetReplacesItsLastSlot) {
  std::unique_ptr<CBadBlockMaps> set(BadBlockMap::CreateBadBlockMaps(8));
  EXPECT_EQ(set->size(), 8u);
  for (uint32_t d = 0; d < 8; ++d) ASSERT_NE(set->createBadBlockMap(d, 100), nullptr);
  EXPECT_EQ(set->count(), 8u);
  // item looks up by disk number, itemByIndex by slot. Disk 100 takes slot 7, so disk 7 is no
  // longer found while the count stays 8.
  auto* ninth = set->createBadBlockMap(100, 100);
  EXPECT_EQ(set->count(), 8u);
  EXPECT_EQ(set->itemByIndex(7), ninth);
  EXPECT_EQ(set->item(7), nullptr);
  EXPECT_EQ(set->indexOf(100), 7);
  EXPECT_EQ(set->indexOf(5), 5);
  EXPECT_EQ(set->indexOf(55), -1);
  EXPECT_EQ(set->itemByIndex(8), nullptr);
}

TEST(BadBlockMaps, CreatingAgainGivesAnEmptyMap) {
  std::unique_ptr<CBadBlockMaps> set(BadBlockMap::CreateBadBlockMaps(4));
  auto* m = set->createBadBlockMap(2, 50000);
  m->setBit(10, true);
  set->createBadBlockMap(5, 100);
  // Disk 2 gets a new map in its old slot 0, sized for the new 70000 bits: 5 buckets.
  auto* again = set->createBadBlockMap(2, 70000);
  EXPECT_EQ(set->count(), 2u);
  EXPECT_EQ((*set)[2], again);
  EXPECT_FALSE(again->getBit(10));
  EXPECT_EQ(again->size(), 5u * 16384);
  EXPECT_EQ(set->indexOf(2), 0);
}

TEST(BadBlockMaps, Switches) {
  std::unique_ptr<CBadBlockMaps> set(BadBlockMap::CreateBadBlockMaps(2));
  EXPECT_FALSE(set->enabled());
  // The setters answer the value they replace, not the new one.
  EXPECT_FALSE(set->setEnabled(true));
  EXPECT_TRUE(set->setEnabled(false));
  EXPECT_FALSE(set->mustRetry());
  EXPECT_FALSE(set->setMustRetry(true));
  EXPECT_TRUE(set->mustRetry());
}

TEST(BadBlockMaps, ZeroCapacityHoldsNothing) {
  std::unique_ptr<CBadBlockMaps> set(BadBlockMap::CreateBadBlockMaps(0));
  EXPECT_EQ(set->createBadBlockMap(1, 100), nullptr);
  EXPECT_EQ(set->count(), 0u);
}
