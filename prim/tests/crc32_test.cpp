// SPDX-License-Identifier: GPL-2.0-or-later
// Both CRC-32 forms against their published check values, and continuing a
// CRC over a split input.
#include <gtest/gtest.h>

#include <cstring>

#include "prim/crc32.h"

TEST(Crc32, CheckValuesOfBothPolynomials) {
  const char* text = "123456789";
  EXPECT_EQ(0xCBF43926u, crc32::Compute(text, 9));
  EXPECT_EQ(0xE3069283u, crc32::ComputeC(text, 9));
  EXPECT_EQ(crc32::ComputeC(text, 9), crc32::ComputeC(text + 4, 5, crc32::ComputeC(text, 4)));
  EXPECT_EQ(0u, crc32::ComputeC(text, 0));
}
