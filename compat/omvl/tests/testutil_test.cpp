// SPDX-License-Identifier: GPL-2.0-or-later
// The range hash that many tests take as their proof that nothing changed:
// a change of one bit anywhere in the range, or two words trading places,
// must show.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "compat/omvl/tests/testutil.h"

namespace testutil_test {

namespace {

using omvltest::HashFileRange;

TEST(HashFileRange, ShowsEveryKindOfSmallChange) {
  omvltest::TempDir dir;
  const std::string path = dir.file("range.bin");
  // Past one read buffer, and not a whole number of words.
  const uint64_t length = (1u << 20) + 4096 + 13;
  ASSERT_TRUE(omvltest::MakeSparseFile(path, length + 512));
  ASSERT_TRUE(omvltest::FillPattern(path, 0, length + 512, 7));
  const uint64_t before = HashFileRange(path, 0, length);
  ASSERT_EQ(HashFileRange(path, 0, length), before);

  struct Flip {
    const char* where;
    uint64_t at;
    uint8_t mask;
  };
  const Flip flips[] = {
      {"first byte", 0, 0x01},
      {"top bit of a word", 7, 0x80},
      {"second lane", 8, 0x10},
      {"fourth lane", 24, 0x02},
      {"second read buffer", 1u << 20, 0x40},
      {"the bytes past the last word", length - 3, 0x01},
      {"last byte", length - 1, 0x80},
  };
  for (const Flip& f : flips) {
    SCOPED_TRACE(f.where);
    std::vector<uint8_t> byte;
    ASSERT_TRUE(omvltest::ReadFileRange(path, f.at, 1, &byte));
    const uint8_t changed = byte[0] ^ f.mask;
    ASSERT_TRUE(omvltest::WriteFileRange(path, f.at, &changed, 1));
    EXPECT_NE(HashFileRange(path, 0, length), before);
    ASSERT_TRUE(omvltest::WriteFileRange(path, f.at, byte.data(), 1));
    EXPECT_EQ(HashFileRange(path, 0, length), before);
  }

  // Two words of one lane trade places; then two words of different lanes.
  for (const auto& [a, b] : {std::pair<uint64_t, uint64_t>{0, 32}, {40, 48}}) {
    SCOPED_TRACE("words at " + std::to_string(a) + " and " + std::to_string(b));
    std::vector<uint8_t> wa, wb;
    ASSERT_TRUE(omvltest::ReadFileRange(path, a, 8, &wa));
    ASSERT_TRUE(omvltest::ReadFileRange(path, b, 8, &wb));
    ASSERT_NE(wa, wb);
    ASSERT_TRUE(omvltest::WriteFileRange(path, a, wb.data(), 8));
    ASSERT_TRUE(omvltest::WriteFileRange(path, b, wa.data(), 8));
    EXPECT_NE(HashFileRange(path, 0, length), before);
    ASSERT_TRUE(omvltest::WriteFileRange(path, a, wa.data(), 8));
    ASSERT_TRUE(omvltest::WriteFileRange(path, b, wb.data(), 8));
  }

  // The length counts: one byte more is another range.
  EXPECT_NE(HashFileRange(path, 0, length + 1), HashFileRange(path, 0, length));
}

}  // namespace

}  // namespace testutil_test
