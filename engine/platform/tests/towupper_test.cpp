// SPDX-License-Identifier: GPL-2.0-or-later
// The UTF-16 upper-case table against Python's str.upper().
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/towupper.h"
#include "testsupport/command.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace {

// Both ends of each pair are included. The order matters, because RangesIndexTheResultsInOrder
// compares these pairs one by one with the engine's table.
const std::pair<uint16_t, uint16_t> kRanges[] = {
    {0x0061, 0x007A}, {0x00E0, 0x0217}, {0x0253, 0x0292}, {0x03AC, 0x03EF},
    {0x0430, 0x04F9}, {0x0561, 0x0586}, {0x10D0, 0x10F5}, {0x1E01, 0x1F7D},
    {0x1FB0, 0x1FE5}, {0x2170, 0x217F}, {0x24D0, 0x24E9}, {0xFF41, 0xFF5A},
};

// Characters that keep their own case whatever Unicode says.
const std::pair<uint16_t, uint16_t> kExceptions[] = {
    {0x0131, 0x0131}, {0x017F, 0x0180}, {0x0195, 0x0195}, {0x019A, 0x019B}, {0x019E, 0x019E},
    {0x01BF, 0x01BF}, {0x01C5, 0x01C5}, {0x01C8, 0x01C8}, {0x01CB, 0x01CB}, {0x01F2, 0x01F2},
    {0x01F9, 0x01F9}, {0x025C, 0x025C}, {0x0261, 0x0261}, {0x0264, 0x0266}, {0x026A, 0x026C},
    {0x0271, 0x0271}, {0x027D, 0x027D}, {0x0280, 0x0280}, {0x0282, 0x0282}, {0x0287, 0x0287},
    {0x0289, 0x0289}, {0x028C, 0x028C}, {0x03D0, 0x03D1}, {0x03D5, 0x03D7}, {0x03D9, 0x03D9},
    {0x03DB, 0x03DB}, {0x03DD, 0x03DD}, {0x03DF, 0x03DF}, {0x03E1, 0x03E1}, {0x0450, 0x0450},
    {0x045D, 0x045D}, {0x048B, 0x048B}, {0x048D, 0x048D}, {0x048F, 0x048F}, {0x04C6, 0x04C6},
    {0x04CA, 0x04CA}, {0x04CE, 0x04CF}, {0x04ED, 0x04ED}, {0x04F7, 0x04F7}, {0x10D0, 0x10F5},
    {0x1E9B, 0x1E9B}, {0x1EFB, 0x1EFB}, {0x1EFD, 0x1EFD}, {0x1EFF, 0x1EFF}, {0x1FBE, 0x1FBE},
};

// Both bounds count, so an entry with two equal values stands for a single unit.
bool IsException(uint16_t u) {
  for (auto [a, b] : kExceptions)
    if (a <= u && u <= b) return true;
  return false;
}

// Python's single-character upper case of every unit in the ranges (the
// unit itself when the upper case is longer).
std::map<uint16_t, uint16_t> PythonUpper() {
  std::string ranges;
  for (auto [a, b] : kRanges) ranges += "(" + std::to_string(a) + "," + std::to_string(b) + "),";
  // The script prints one pair of decimal numbers per line. U+00E0 gives 224 192; a character
  // whose upper case does not fit into one 16-bit unit is printed as its own upper case.
  std::string script = "for a, b in [" + ranges +
                       "]:\n"
                       "    for c in range(a, b + 1):\n"
                       "        u = chr(c).upper()\n"
                       "        print(c, ord(u) if len(u) == 1 and ord(u) < 0x10000 else c)\n";
  vxtest::TempDir dir;
  std::map<uint16_t, uint16_t> result;
  std::string path = dir.file("upper.py");
  if (FILE* f = fopen(path.c_str(), "w")) {
    fputs(script.c_str(), f);
    fclose(f);
  }
  int status = -1;
  std::string out = vxtest::RunShell("python3 " + path, &status);
  // An empty map signals the failure; the caller notices because it expects 1251 entries.
  if (status != 0) return result;
  unsigned c, u;
  const char* s = out.c_str();
  int used;
  // %n stores how many characters were consumed and does not count towards the 2 that sscanf
  // returns. Moving s on by that amount reaches the next line, whose leading newline %u skips.
  while (sscanf(s, "%u %u%n", &c, &u, &used) == 2) {
    result[static_cast<uint16_t>(c)] = static_cast<uint16_t>(u);
    s += used;
  }
  return result;
}

TEST(Towupper, RangesIndexTheResultsInOrder) {
  uint16_t index = 0;
  for (size_t i = 0; i < 12; ++i) {
    const auto& r = omvlapi::towupper.ranges[i];
    EXPECT_EQ(r[0], kRanges[i].first);
    EXPECT_EQ(r[1], kRanges[i].second);
    // The third value is the position of the range's first result when all ranges are laid end to
    // end. The first range holds 26 units, so the second starts at 26; that one holds 312, so the
    // third starts at 338.
    EXPECT_EQ(r[2], index) << "range " << i;
    index += r[1] - r[0] + 1;
  }
  EXPECT_EQ(index, 1251);
}

TEST(Towupper, AgreesWithPythonOutsideTheExceptions) {
  std::map<uint16_t, uint16_t> expected = PythonUpper();
  // Without this check an empty answer from Python would skip the loop and leave only the
  // exception count to fail.
  ASSERT_EQ(expected.size(), 1251u) << "python3 did not answer";
  OMVL::CStrings* s = OMVL_GetStringsService();
  int exceptions = 0;
  for (auto [unit, upper] : expected) {
    if (unit < 128) continue;  // below 128 the C library answers
    if (IsException(unit)) {
      ++exceptions;
      EXPECT_EQ(s->toupper(unit), unit) << std::hex << "U+" << unit;
    } else {
      EXPECT_EQ(s->toupper(unit), upper) << std::hex << "U+" << unit;
    }
  }
  // Guards against an exception list that no longer meets the ranges, in which case the branch
  // above would hardly be exercised.
  EXPECT_GT(exceptions, 60);
}

TEST(Towupper, UnitsOutsideTheRangesStay) {
  OMVL::CStrings* s = OMVL_GetStringsService();
  // The counter is wider than 16 bits on purpose: a uint16_t would wrap from 0xFFFF to 0 and the
  // loop would not end.
  for (uint32_t u = 128; u <= 0xFFFF; ++u) {
    bool held = false;
    for (auto [a, b] : kRanges) held = held || (a <= u && u <= b);
    if (!held) {
      ASSERT_EQ(s->toupper(static_cast<uint16_t>(u)), u) << std::hex << u;
    }
  }
}

TEST(Towupper, Examples) {
  OMVL::CStrings* s = OMVL_GetStringsService();
  // The cases sit on edges: 0x00F7 lies inside a range but has no upper case, 0x00FF maps to a
  // larger value, the brace comes right after z, 0x10D0 is an exception and 0xFFFF lies beyond the
  // last range.
  const std::pair<uint16_t, uint16_t> cases[] = {
      {0x00E0, 0x00C0}, {0x0253, 0x0181}, {0x01E3, 0x01E2}, {0x1E01, 0x1E00}, {0x0131, 0x0131},
      {0x00F7, 0x00F7}, {0x00FF, 0x0178}, {0x00DF, 0x00DF}, {'a', 'A'},       {'z', 'Z'},
      {'{', '{'},       {'A', 'A'},       {0xFF41, 0xFF21}, {0x10D0, 0x10D0}, {0xFFFF, 0xFFFF},
  };
  for (auto [unit, upper] : cases) EXPECT_EQ(s->toupper(unit), upper) << std::hex << unit;
}

// Runs the generator in its checking mode and relies on its exit status alone, so a missing
// python3 fails here too.
TEST(Towupper, GeneratedTableIsUpToDate) {
  int status = -1;
  vxtest::RunShell(std::string("python3 ") + vxtest::SourceDir() + "/tools/gen_towupper.py --check",
                   &status);
  EXPECT_EQ(status, 0) << "re-run tools/gen_towupper.py";
}

}  // namespace
