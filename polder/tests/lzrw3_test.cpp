// SPDX-License-Identifier: GPL-2.0-or-later
// LZRW3: round trips over inputs of every shape, the stored form, a block
// coded by hand from the format's description, and damaged or cut blocks
// decoded into exact capacities without a byte written past them.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "polder/lzrw3.h"

namespace {

using polder::lzrw3::kCompressSlack;
using polder::lzrw3::kWorkBytes;

using Bytes = std::vector<uint8_t>;

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

Bytes Text(size_t n) {
  static const std::string kWords = "the quick brown fox jumps over the lazy dog; ";
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(kWords[(i * 7 / 5) % kWords.size()]);
  return b;
}

Bytes Compress(const Bytes& in) {
  std::vector<uint8_t> work(kWorkBytes + 1);
  // An odd work address: the table must align itself.
  Bytes out(in.size() + kCompressSlack);
  uint32_t len = 0;
  const uint32_t rc = lzrw3_compress(work.data() + 1, in.data(), static_cast<uint32_t>(in.size()),
                                     out.data(), &len);
  EXPECT_EQ(rc, len);
  EXPECT_LE(len, out.size());
  out.resize(len);
  return out;
}

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

// Decodes into exactly `capacity` bytes followed by guard bytes, which must
// come back untouched.
int32_t Decompress(const Bytes& block, uint32_t capacity, Bytes* out) {
  std::vector<uint8_t> work(kWorkBytes);
  Bytes buf(capacity + kGuardBytes, kGuard);
  uint32_t len = capacity;
  const int32_t rc = lzrw3_uncompress(work.data(), block.data(),
                                      static_cast<uint32_t>(block.size()), buf.data(), &len);
  for (size_t i = capacity; i < buf.size(); ++i)
    EXPECT_EQ(buf[i], kGuard) << "written past the capacity at " << i;
  EXPECT_LE(len, std::max<size_t>(capacity, block.size()));
  buf.resize(std::min<size_t>(len, capacity));
  *out = buf;
  return rc;
}

struct Case {
  const char* name;
  Bytes data;
  bool stored;  // must come out as a stored copy
};

std::vector<Case> Cases() {
  Bytes mixed = Text(20000);
  const Bytes noise = Random(5000, 7);
  std::copy(noise.begin(), noise.end(), mixed.begin() + 8000);
  Bytes runs;
  for (int i = 0; i < 300; ++i)
    runs.insert(runs.end(), static_cast<size_t>(i % 40 + 1), static_cast<uint8_t>(i));
  return {
      {"empty", {}, true},
      {"one byte", {0x42}, true},
      {"five bytes", {1, 1, 1, 1, 1}, true},
      {"six bytes", {1, 2, 3, 4, 5, 6}, false},
      {"start string", Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2',
                             '3', '4', '5', '6', '7', '8', '1', '2', '3', 'x', 'y', 'z'},
       false},
      {"4096 equal bytes", Bytes(4096, 0x00), false},
      {"4096 random bytes", Random(4096, 1), true},
      {"text around a group of items", Text(287), false},
      {"text one past it", Text(289), false},
      {"text 64 KiB", Text(65536), false},
      {"text with noise inside", mixed, false},
      {"runs of every length", runs, false},
      {"random 1 MiB", Random(1 << 20, 3), true},
  };
}

TEST(Lzrw3, RoundTripsEveryShape) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Bytes block = Compress(c.data);
    ASSERT_GE(block.size(), 4u);
    EXPECT_EQ(block[0], c.stored ? 1 : 0);
    EXPECT_EQ(block[1] | block[2] | block[3], 0);
    if (c.stored) {
      EXPECT_EQ(block.size(), c.data.size() + 4);
      EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), block.begin() + 4));
    }
    Bytes back;
    ASSERT_EQ(Decompress(block, static_cast<uint32_t>(c.data.size()), &back), 0);
    EXPECT_EQ(back, c.data);
    if (!c.data.empty()) {
      // One byte short: refused, and nothing past the capacity written.
      EXPECT_EQ(Decompress(block, static_cast<uint32_t>(c.data.size() - 1), &back), -1);
    }
  }
}

TEST(Lzrw3, RepeatedByteShrinksFar) {
  const Bytes block = Compress(Bytes(4096, 'q'));
  EXPECT_LT(block.size(), 600u);
}

// Twenty-four bytes 'a', coded by hand from the format: three literals,
// then the slot of "aaa" (0x20E, filled by the first literal once the third
// arrived) copied for 18 bytes, then three literals in the tail.
TEST(Lzrw3, MatchesBlockCodedByHand) {
  const Bytes expected = {0, 0, 0, 0, 0x08, 0x00, 'a', 'a', 'a', 0x2F, 0x0E, 'a', 'a', 'a'};
  EXPECT_EQ(Compress(Bytes(24, 'a')), expected);
  Bytes back;
  ASSERT_EQ(Decompress(expected, 24, &back), 0);
  EXPECT_EQ(back, Bytes(24, 'a'));
}

// A fresh table points every slot at "123456789012345678": the first copy
// item takes its bytes from there, on both sides.
TEST(Lzrw3, FirstCopyMayComeFromTheStartString) {
  const Case c = Cases()[4];
  const Bytes block = Compress(c.data);
  ASSERT_EQ(block[0], 0);
  EXPECT_EQ(block[4] & 1, 1) << "the first item is a copy item";
  const Bytes handMade = {
      0, 0, 0, 0, 0x01, 0x00, static_cast<uint8_t>(0x0F | ((0x123 >> 8) << 4)), 0x23};
  Bytes back;
  ASSERT_EQ(Decompress(handMade, 18, &back), 0);
  EXPECT_EQ(std::string(back.begin(), back.end()), "123456789012345678");
}

TEST(Lzrw3, StoredCopyNeedsItsWholeLength) {
  Bytes block(104, 0x11);
  block[0] = 1;
  block[1] = block[2] = block[3] = 0;
  Bytes back;
  EXPECT_EQ(Decompress(block, 99, &back), -1);
  EXPECT_EQ(Decompress(block, 100, &back), 0);
  EXPECT_EQ(back, Bytes(100, 0x11));
}

TEST(Lzrw3, BlockShorterThanItsFlagIsRefused) {
  Bytes back;
  EXPECT_EQ(Decompress(Bytes{0, 0, 0}, 16, &back), -1);
}

// A block cut anywhere decodes up to the cut; damaged bytes anywhere
// decode into the capacity without writing past it (the guard bytes and,
// in the sanitizer tree, AddressSanitizer watch).
TEST(Lzrw3, CutAndDamagedBlocksStayInsideTheCapacity) {
  const Bytes data = Text(3000);
  const Bytes block = Compress(data);
  ASSERT_EQ(block[0], 0);
  for (size_t cut = 4; cut < block.size(); cut += 7) {
    Bytes back;
    const Bytes part(block.begin(), block.begin() + static_cast<ptrdiff_t>(cut));
    ASSERT_EQ(Decompress(part, static_cast<uint32_t>(data.size()), &back), 0) << cut;
    ASSERT_LE(back.size(), data.size());
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()))
        << "a cut block keeps its decoded start, cut " << cut;
  }
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    Bytes bad = block;
    for (int k = 0; k < 4; ++k) bad[4 + rng() % (bad.size() - 4)] = static_cast<uint8_t>(rng());
    Bytes back;
    const uint32_t capacity = static_cast<uint32_t>(rng() % (data.size() + 1));
    const int32_t rc = Decompress(bad, capacity, &back);
    EXPECT_TRUE(rc == 0 || rc == -1);
    EXPECT_LE(back.size(), capacity);
  }
}

}  // namespace
