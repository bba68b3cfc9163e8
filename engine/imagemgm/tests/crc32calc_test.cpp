// SPDX-License-Identifier: GPL-2.0-or-later
// The CRC-32 calculator against Python's zlib and the published CRC-32C
// check value, in one piece, continued, and with a record's own checksum
// field counted as zeros.
#include "engine/imagemgm/src/base/crc32calc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/command.h"

namespace {

using VIM::Crc32Calculator;

// zlib.crc32 of each hex-coded buffer, in one Python run.
std::vector<uint32_t> PythonCrc32(const std::vector<std::string>& hexData) {
  std::string command =
      "python3 -c 'import zlib,sys; print(*(zlib.crc32(bytes.fromhex(a)) for a in sys.argv[1:]))'";
  for (const std::string& h : hexData) command += " " + h;
  int status = 0;
  std::istringstream out(vxtest::RunShell(command, &status));
  EXPECT_EQ(status, 0);
  std::vector<uint32_t> values;
  for (uint64_t v; out >> v;) values.push_back(static_cast<uint32_t>(v));
  EXPECT_EQ(values.size(), hexData.size());
  values.resize(hexData.size());
  return values;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(Crc32Calculator, MatchesZlibAndCrc32C) {
  uint32_t ieee[256], castagnoli[256];
  Crc32Calculator::GenerateCrc32Table(0xEDB88320, ieee);
  Crc32Calculator::GenerateCrc32Table(0x82F63B78, castagnoli);
  const std::string check = "123456789";
  EXPECT_EQ(Crc32Calculator::CalcucateChecksum(ieee, check.data(), 9, 0), 0xCBF43926u);
  EXPECT_EQ(Crc32Calculator::CalcucateChecksum(castagnoli, check.data(), 9, 0), 0xE3069283u);

  std::string record;
  for (int i = 0; i < 300; ++i) record += static_cast<char>(i * 7 + 3);
  std::string zeroed = record;
  for (int i = 40; i < 44; ++i) zeroed[i] = 0;
  std::string tailZeroed = record;
  for (int i = 296; i < 300; ++i) tailZeroed[i] = 0;
  const std::vector<uint32_t> python = PythonCrc32({Hex(record), Hex(zeroed), Hex(tailZeroed)});
  EXPECT_EQ(Crc32Calculator::CalcucateChecksum(ieee, record.data(), 300, 0), python[0]);

  // Continued over a second piece: the same as one call over both.
  const uint32_t first = Crc32Calculator::CalcucateChecksum(ieee, record.data(), 100, 0);
  EXPECT_EQ(Crc32Calculator::CalcucateChecksum(ieee, record.data() + 100, 200, first),
            Crc32Calculator::CalcucateChecksum(ieee, record.data(), 300, 0));

  // The checksum field at 40..43 counts as zeros.
  EXPECT_EQ(Crc32Calculator::CalcucateChecksum(ieee, record.data(), 300, record.data() + 40, 4, 0),
            python[1]);
  // A hole that runs past the end zeroes only the bytes inside the data.
  EXPECT_EQ(Crc32Calculator::CalcucateChecksum(ieee, record.data(), 300, record.data() + 296, 8, 0),
            python[2]);
}

}  // namespace
