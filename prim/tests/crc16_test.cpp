// SPDX-License-Identifier: GPL-2.0-or-later
// CRC-16/CCITT against its published check value and against Python's
// binascii.crc_hqx, which computes the same CRC, over every byte value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prim/crc16.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"

TEST(Crc16, CheckValueAndContinuation) {
  const char* text = "123456789";
  EXPECT_EQ(0x31C3, crc16::Ccitt(text, 9));
  EXPECT_EQ(crc16::Ccitt(text, 9), crc16::Ccitt(text + 5, 4, crc16::Ccitt(text, 5)));
  EXPECT_EQ(0, crc16::Ccitt(text, 0));
}

TEST(Crc16, AgreesWithPythonCrcHqx) {
  VX_NEED_TOOLS("python3");
  std::vector<uint8_t> data;
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) data.push_back(static_cast<uint8_t>(b ^ (round * 85)));
  int exitCode = -1;
  const std::string out = vxtest::RunShell(
      "python3 -c \"import binascii; print(binascii.crc_hqx(bytes((b ^ (r * 85)) for r in "
      "range(3) for b in range(256)), 0))\"",
      &exitCode);
  ASSERT_EQ(exitCode, 0);
  EXPECT_EQ(std::stoul(out), crc16::Ccitt(data.data(), data.size()));
}
