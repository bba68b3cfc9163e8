// SPDX-License-Identifier: GPL-2.0-or-later
// The hive's name order, "lh" hash, "lf" hint, upcase mapping and base
// block checksum. Windows finds keys by these rules, so they are checked
// against the numbers the format fixes and, for the upcase mapping,
// against Python's own Unicode tables where the registry agrees with them.
#include <gtest/gtest.h>

#include <string>

#include "engine/reg/src/regformat.h"
#include "engine/reg/src/regnames.h"
#include "engine/reg/tests/hivetest.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"

namespace regnames_test {

using namespace REGNT;

namespace {

NameRef Narrow(const char* s) {
  return NameRef{reinterpret_cast<const uint8_t*>(s), false, static_cast<uint32_t>(std::strlen(s))};
}

NameRef Wide(const std::u16string& s, std::string* storage) {
  storage->assign(reinterpret_cast<const char*>(s.data()), 2 * s.size());
  return NameRef{reinterpret_cast<const uint8_t*>(storage->data()), true,
                 static_cast<uint32_t>(s.size())};
}

int Sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

TEST(RegNames, OrderUpcasesAndPutsThePrefixFirst) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"ABC", "ABCD", -1},                    // a name before its extensions
      {"abd", "ABC", 1},                      // upcased before comparing
      {"controlset001", "ControlSet001", 0},  // case does not count
      {"Select", "Setup", -1},
      {"_", "a", 1},  // against the upcased letter: 0x5F > 0x41
      {"", "", 0},
      {"", "a", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Sign(CompareNames(Narrow(c.a), Narrow(c.b))), c.sign) << c.a << " / " << c.b;

  // A single byte 0xE9 is U+00E9, which upcases to U+00C9: equal to the
  // UTF-16 name of U+00C9.
  const uint8_t e9 = 0xE9;
  std::string storage;
  EXPECT_EQ(CompareNames(NameRef{&e9, false, 1}, Wide(u"\u00C9", &storage)), 0);
  EXPECT_EQ(ComputeHashKey(NameRef{&e9, false, 1}), 0xC9u);
}

TEST(RegNames, HashOfTheFormatsExample) {
  // ab: 65 * 37 + 66, the same as AB.
  EXPECT_EQ(ComputeHashKey(Narrow("ab")), 2471u);
  EXPECT_EQ(ComputeHashKey(Narrow("AB")), 2471u);
  // Wrap-around in 32 bits.
  uint32_t h = 0;
  for (const char* p = "ControlSet001\\Services\\Tcpip"; *p; ++p)
    h = h * 37 + static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(*p)));
  EXPECT_EQ(ComputeHashKey(Narrow("ControlSet001\\Services\\Tcpip")), h);
}

TEST(RegNames, HintStopsBeforeAWideCharacter) {
  uint8_t hint[4];
  std::string storage;
  MakeNameHint(Wide(u"a\u0100bc", &storage), hint);
  EXPECT_EQ(hint[0], 'a');
  EXPECT_EQ(hint[1] | hint[2] | hint[3], 0);
  MakeNameHint(Narrow("Services"), hint);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(hint), 4), "Serv");
  MakeNameHint(Narrow("ab"), hint);
  EXPECT_EQ(HintName(hint).length, 2u);
}

TEST(RegNames, UpcaseChangesExactly636CodePoints) {
  uint32_t changed = 0;
  for (uint32_t c = 0; c < 0x10000; ++c)
    if (UpcaseUnicodeChar(static_cast<char16_t>(c)) != c) ++changed;
  EXPECT_EQ(changed, 636u);
  struct Case {
    char16_t in, out;
  } cases[] = {
      {u'a', u'A'},     {u'z', u'Z'},     {0x00FF, 0x0178}, {0x0101, 0x0100}, {0x0102, 0x0102},
      {0x01DD, 0x018E}, {0x03C2, 0x03A3}, {0x1F51, 0x1F59}, {0x1F52, 0x1F52}, {0x1FE5, 0x1FEC},
      {0x24D0, 0x24B6}, {0xFF41, 0xFF21}, {0x00B5, 0x00B5}, {0x0131, 0x0131}, {0x017F, 0x017F},
      {0x01C5, 0x01C5}, {0x01C8, 0x01C8}, {0x01CB, 0x01CB}, {0x01F2, 0x01F2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<uint32_t>(UpcaseUnicodeChar(c.in)), static_cast<uint32_t>(c.out))
        << std::hex << static_cast<uint32_t>(c.in);
}

// Where the registry changes a letter, the change is its simple uppercase
// in Unicode: Python's own tables agree for every one of the 636 (the
// registry leaves other letters alone, so only this direction holds).
TEST(RegNames, UpcaseAgreesWithUnicodeWhereItChanges) {
  VX_NEED_TOOLS("python3");
  std::string changes;
  for (uint32_t c = 0; c < 0x10000; ++c) {
    const char16_t up = UpcaseUnicodeChar(static_cast<char16_t>(c));
    if (up != c) changes += std::to_string(c) + " " + std::to_string(up) + "\n";
  }
  const std::string script =
      "import sys\n"
      "bad=[l for l in sys.stdin.read().split('\\n') if l and "
      "chr(int(l.split()[0])).upper()!=chr(int(l.split()[1]))]\n"
      "print(len(bad), bad[:5])\n";
  std::string file = ::testing::TempDir() + "/upcase_pairs.txt";
  vxtest::WriteFileBytes(file, changes.data(), changes.size());
  const std::string said =
      vxtest::RunShell("python3 -c " + vxtest::ShellQuote(script) + " < " + file);
  EXPECT_EQ(said.substr(0, 2), "0 ") << said;
}

TEST(RegNames, ChecksumMapsZeroAndAllOnes) {
  regf_header h{};
  EXPECT_EQ(RegHeaderCheckSum(h), 1u);  // XOR 0 is stored as 1
  le::put<uint32_t>(reinterpret_cast<uint8_t*>(&h) + 4, 0xFFFFFFFF);
  EXPECT_EQ(RegHeaderCheckSum(h), 0xFFFFFFFEu);
  le::put<uint32_t>(reinterpret_cast<uint8_t*>(&h) + 8, 0x12345678);
  EXPECT_EQ(RegHeaderCheckSum(h), 0xFFFFFFFFu ^ 0x12345678u);
  // Dword 127 itself is not part of the sum.
  h.checksum = 0xDEADBEEF;
  EXPECT_EQ(RegHeaderCheckSum(h), 0xFFFFFFFFu ^ 0x12345678u);
}

}  // namespace regnames_test
