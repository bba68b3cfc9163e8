// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/int64.h"

#include <gtest/gtest.h>

namespace {

TEST(Int64Test, HalvesOfSixtyFourBits) {
  struct Case {
    uint64_t v;
    uint32_t lo, hi;
  } cases[] = {
      {0, 0, 0},
      {0xFFFFFFFFull, 0xFFFFFFFFu, 0},
      {0x100000000ull, 0, 1},
      {0x123456789ABCDEF0ull, 0x9ABCDEF0u, 0x12345678u},
      {~0ull, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LODWORD(c.v), c.lo) << std::hex << c.v;
    EXPECT_EQ(HIDWORD(c.v), c.hi) << std::hex << c.v;
    EXPECT_EQ(UINT64toDWORD(c.v), c.lo) << std::hex << c.v;
  }
}

}  // namespace
