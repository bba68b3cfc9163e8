// SPDX-License-Identifier: GPL-2.0-or-later
// Byte counts in decimal units with the base texts' units: the unit is
// chosen before rounding, two decimals with trailing zeros dropped, and a
// number too long for the field comes back cut, without a unit.
#include "app/wizard/bytesize.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteSizeToString, DecimalUnitsRoundedAndTrimmed) {
  const struct {
    double bytes;
    const char* text;
  } cases[] = {
      {0, "0 MB"},
      {1500000000, "1.5 GB"},
      {999999999, "1000 MB"},  // megabytes, then rounded up
      {120034123776.0, "120.03 GB"},
      {2000000000000.0, "2 TB"},
      {999999999999.0, "1000 GB"},
      {500107862016.0, "500.11 GB"},
      {1000000, "1 MB"},
      {1000000000, "1 GB"},
      {10500000, "10.5 MB"},
      {123456789, "123.46 MB"},
      {4000787030016.0, "4 TB"},
      {1.25e15, "1250 TB"},
      {5000, "0.01 MB"},
      {4999, "0 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(vxapp::ByteSizeToString(c.bytes), c.text) << c.bytes;
}

TEST(ByteSizeToString, ANumberTooLongForTheFieldComesBackCutWithoutUnit) {
  // 1e41 bytes are 1e29 TB: 30 digits, a point and two decimals, 33 in all.
  const std::string text = vxapp::ByteSizeToString(1e41);
  EXPECT_EQ(text, "100000000000000009025336901632.") << "the first 31 characters";
  // 31 characters (Python's "%.2f" gives the same digits) still take their
  // unit once the zeros are dropped, filling the field exactly.
  EXPECT_EQ(vxapp::ByteSizeToString(1e40), "9999999999999999583119736832 TB");
}

TEST(ByteSizeToString, ALongUnitTextIsCutBetweenCharacters) {
  std::string unit;
  for (int i = 0; i < 20; ++i) unit += "\xC3\xA9";  // é, two bytes each
  // "1.5 " and 13 whole characters: 30 bytes; the 14th would end past 31.
  std::string expected = "1.5 ";
  for (int i = 0; i < 13; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(vxapp::ByteSizeToString(1500000000, "M", unit, "T"), expected);
  EXPECT_EQ(vxapp::ByteSizeToString(1500000000, "M", "abcdefghijklmnopqrstuvwxyz0123456789", "T"),
            "1.5 abcdefghijklmnopqrstuvwxyz0");
  EXPECT_EQ(vxapp::ByteSizeToString(2000000, "Mo", unit, "T"), "2 Mo");
}

}  // namespace
