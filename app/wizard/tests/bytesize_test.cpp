// SPDX-License-Identifier: GPL-2.0-or-later
// Byte counts in binary units with the base texts' units (as the system's
// disk tools count them): the unit is chosen before rounding, two decimals
// with trailing zeros dropped, and a number too long for the field comes
// back cut, without a unit.
#include "app/wizard/bytesize.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteSizeToString, BinaryUnitsRoundedAndTrimmed) {
  const struct {
    double bytes;
    const char* text;
  } cases[] = {
      {0, "0 MiB"},
      {1610612736, "1.5 GiB"},
      {1073741823, "1024 MiB"},  // mebibytes, then rounded up
      {1073741824, "1 GiB"},
      {1048576, "1 MiB"},
      {78643200, "75 MiB"},
      {201326592, "192 MiB"},
      {11010048, "10.5 MiB"},
      {123456789, "117.74 MiB"},
      {120034123776.0, "111.79 GiB"},
      {500107862016.0, "465.76 GiB"},
      {1099511627775.0, "1024 GiB"},
      {2199023255552.0, "2 TiB"},
      {4000787030016.0, "3.64 TiB"},
      {1.25e15, "1136.87 TiB"},
      {5243, "0.01 MiB"},
      {5242, "0 MiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(vxapp::ByteSizeToString(c.bytes), c.text) << c.bytes;
}

TEST(ByteSizeToString, ANumberTooLongForTheFieldComesBackCutWithoutUnit) {
  // 1e41 bytes are about 9.1e28 TiB: 29 digits, a point and two decimals.
  const std::string text = vxapp::ByteSizeToString(1e41);
  EXPECT_EQ(text, "90949470177292824355398483968.0") << "the first 31 characters";
  // 30 characters (Python's "%.2f" gives the same digits) still take their
  // unit once the zeros are dropped, within the field.
  EXPECT_EQ(vxapp::ByteSizeToString(1.5e38), "136424205265939241206022144 TiB");
}

TEST(ByteSizeToString, ALongUnitTextIsCutBetweenCharacters) {
  std::string unit;
  for (int i = 0; i < 20; ++i) unit += "\xC3\xA9";  // é, two bytes each
  // "1.5 " and 13 whole characters: 30 bytes; the 14th would end past 31.
  std::string expected = "1.5 ";
  for (int i = 0; i < 13; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(vxapp::ByteSizeToString(1610612736, "M", unit, "T"), expected);
  EXPECT_EQ(vxapp::ByteSizeToString(1610612736, "M", "abcdefghijklmnopqrstuvwxyz0123456789", "T"),
            "1.5 abcdefghijklmnopqrstuvwxyz0");
  EXPECT_EQ(vxapp::ByteSizeToString(2097152, "Mo", unit, "T"), "2 Mo");
}

}  // namespace
