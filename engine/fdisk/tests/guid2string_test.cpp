// SPDX-License-Identifier: GPL-2.0-or-later
// GUID text against Python's uuid module, which reads the same byte order
// (bytes_le), and the buffer-size rule.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/fdisk/guid2string.h"
#include "testsupport/command.h"

namespace {

// Guid2String is run over 22 GUIDs, all zeros, all ones and twenty from a fixed seed, and each
// text must equal the line that one Python process prints for the same bytes. Hex turns the bytes
// into command arguments, PythonUuidTexts returns one line per argument in the same order, and the
// test pairs them by index. The other two tests need no Python: they use literal texts and buffers
// of chosen sizes.
std::string Hex(const uint8_t* b, size_t n) {
  std::string s;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", b[i]);
    s += two;
  }
  return s;
}

// One line of uuid text per GUID given as hex.
std::vector<std::string> PythonUuidTexts(const std::vector<std::string>& hexGuids) {
  // The \n is a real newline inside the quoted script, because Python does not accept a for
  // statement after a semicolon on the import line.
  std::string cmd =
      "python3 -c \"import sys,uuid\nfor h in sys.argv[1:]: "
      "print(uuid.UUID(bytes_le=bytes.fromhex(h)))\"";
  for (const auto& h : hexGuids) cmd += " " + h;
  std::vector<std::string> lines;
  std::istringstream out(vxtest::RunShell(cmd));
  for (std::string line; std::getline(out, line);) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TEST(Guid2String, MatchesPythonUuidInBothCases) {
  std::mt19937 gen(7);
  std::vector<std::vector<uint8_t>> guids;
  std::vector<std::string> hex;
  guids.push_back(std::vector<uint8_t>(16, 0x00));
  guids.push_back(std::vector<uint8_t>(16, 0xFF));
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> g(16);
    for (auto& b : g) b = static_cast<uint8_t>(gen());
    guids.push_back(g);
  }
  hex.reserve(guids.size());
  for (const auto& g : guids) hex.push_back(Hex(g.data(), g.size()));
  const auto expected = PythonUuidTexts(hex);
  // The loop below indexes expected by GUID, so a failed or short Python run has to stop the test
  // here.
  ASSERT_EQ(expected.size(), guids.size());

  for (size_t i = 0; i < guids.size(); ++i) {
    char out[37];
    ASSERT_EQ(Guid2String(guids[i].data(), out, sizeof out, 0), 36u);
    EXPECT_EQ(std::string(out), expected[i]) << hex[i];
    ASSERT_EQ(Guid2String(guids[i].data(), out, sizeof out, GUID2STRING_UPPER), 36u);
    EXPECT_EQ(std::string(out), Upper(expected[i])) << hex[i];
  }
}

TEST(Guid2String, CountingBytesInUpperCase) {
  uint8_t g[16];
  for (int i = 0; i < 16; ++i) g[i] = static_cast<uint8_t>(i);
  char out[64];
  ASSERT_EQ(Guid2String(g, out, sizeof out, 1), 36u);
  // The first three groups are little-endian, so bytes 00 01 02 03 print as 03020100; the last
  // eight bytes keep their order.
  EXPECT_STREQ(out, "03020100-0504-0706-0809-0A0B0C0D0E0F");
  // Only bit 0 selects the case.
  ASSERT_EQ(Guid2String(g, out, sizeof out, 2), 36u);
  EXPECT_STREQ(out, "03020100-0504-0706-0809-0a0b0c0d0e0f");
}

TEST(Guid2String, ABufferWithoutRoomForTheTerminatorIsLeftAlone) {
  uint8_t g[16] = {0xAB};
  for (uint32_t size : {0u, 1u, 35u, 36u}) {
    char out[40];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(Guid2String(g, out, size, 0), 0u) << size;
    // All 40 bytes are compared, so even a lone terminator written into a refused buffer would
    // show.
    EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, 'x')) << size;
  }
  char exact[37];
  EXPECT_EQ(Guid2String(g, exact, sizeof exact, 0), 36u);
  EXPECT_EQ(exact[36], '\0');
}
