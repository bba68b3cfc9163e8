// SPDX-License-Identifier: GPL-2.0-or-later
// Hives made by an independent library (hivex, through hivexregedit
// --merge) read back through our engine list the same keys and values,
// names, types and bytes, as hivexregedit --export lists them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/reg/tests/hivetest.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

using namespace hivetest;

namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", bytes[i]);
    out += buf;
  }
  return out;
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

// Every value type, the inline sizes 0 to 4, data around the big-data
// threshold, UTF-16 and single-byte names, a key with more subkeys than
// one leaf takes, and nesting.
std::string FixtureReg() {
  std::string r = "Windows Registry Editor Version 5.00\n\n";
  const std::string k = std::string("[") + kPrefix;
  r += k + "\\Types]\n";
  r += "@=hex(1):64,00,65,00,66,00,00,00\n";
  r += "\"none\"=hex(0):01,02\n";
  r += "\"sz\"=\"text\"\n";
  r += "\"expand\"=hex(2):25,00,41,00,25,00,00,00\n";
  r += "\"binary\"=hex:de,ad,be,ef,01\n";
  r += "\"dword\"=dword:12345678\n";
  r += "\"bigendian\"=hex(5):00,00,00,01\n";
  r += "\"link\"=hex(6):41,00\n";
  r += "\"multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n";
  r += "\"resources\"=hex(8):01,02,03\n";
  r += "\"full\"=hex(9):04\n";
  r += "\"requirements\"=hex(a):05,06\n";
  r += "\"qword\"=hex(b):01,02,03,04,05,06,07,08\n";
  r += "\"custom\"=hex(1234):ab\n";
  r += "\"dword3\"=hex(4):01,02,03\n";
  for (int n = 0; n <= 5; ++n)
    r += "\"size" + std::to_string(n) + "\"=hex:" + Hex(Pattern(static_cast<size_t>(n), 3)) + "\n";
  r += "\"emptysz\"=hex(1):\n";
  r += "\"emptynone\"=hex(0):\n";
  r += "\"quote\\\"and\\\\slash\"=dword:00000001\n";
  r += "\n" + k + "\\Sizes]\n";
  for (size_t n : {16343u, 16344u, 16345u, 40000u})
    r += "\"v" + std::to_string(n) + "\"=hex:" + Hex(Pattern(n, static_cast<uint8_t>(n))) + "\n";
  r += "\n" + k + "\\Names\\caf\xc3\xa9]\n\"v\xc3\xa9\"=dword:00000002\n";
  r += "\n" + k +
       "\\Names\\\xd0\x9a\xd0\xbb\xd1\x8e\xd1\x87]\n\"\xd0\x98\xd0\xbc\xd1\x8f\"=dword:00000003\n";
  r += "\n" + k + "\\Names\\\xe6\x97\xa5\xe6\x9c\xac\\x\xf0\x9f\x98\x80]\n";
  r += "\n" + k + "\\Deep\\a\\b\\c\\d]\n\"leaf\"=\"bottom\"\n";
  // More subkeys than a leaf of 1,012 entries, in an order hivex sorts.
  for (int i = 1099; i >= 0; --i) {
    char name[16];
    std::snprintf(name, sizeof name, "k%04d", i);
    r += "\n" + k + "\\Many\\" + name + "]\n";
  }
  return r + "\n";
}

class RegExport : public ::testing::TestWithParam<uint32_t> {};

}  // namespace

TEST_P(RegExport, HivexFixtureListsAsHivexExportsIt) {
  VX_NEED_TOOLS("hivexregedit");
  vxtest::TempDir tmp;
  const std::string file = tmp.path() + "/fixture";
  const std::vector<uint8_t> empty = EmptyHive(GetParam());
  ASSERT_TRUE(vxtest::WriteFileBytes(file, empty));
  ASSERT_EQ(HivexMerge(file, tmp.path(), FixtureReg()), 0);
  const std::string expected = HivexExport(file);
  ASSERT_FALSE(expected.empty());

  MemHost host(vxtest::ReadFileBytes(file));
  HREG hive = nullptr;
  ASSERT_EQ(RegInit(&host, &hive, true), 0u);
  RegStatus status{};
  EXPECT_EQ(CheckReg(hive, &status), 0u);
  EXPECT_GE(status.keys, 1100u + 12u);
  std::vector<std::string> failures;
  const std::string ours = ExportHive(hive, &failures);
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_SAME_TEXT(ours, expected);
  RegClose(hive);
  EXPECT_EQ(host.writes, 0u) << "a read-only hive is never written";
}

INSTANTIATE_TEST_SUITE_P(Minor, RegExport, ::testing::Values(5u));
