// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "unitext/unitext.h"

using namespace unitext_test;

namespace {

// Checks how utf8len measures the first character of a text when only some bytes may be used. A
// table covers the named edge cases, and an exhaustive run over lead and second bytes is compared
// with Python. In both, 0 stands for an empty or null text, -1 for a refused sequence, and a
// positive result for the length in bytes.
struct LenCase {
  const char* name;
  std::string bytes;
  uint32_t avail;
  int expected;
};

TEST(Utf8Len, ValidationTable) {
  // `avail` is separate from the length of the text. It can be smaller, as with the emoji given 3
  // bytes, or larger, as with E2 82 given 4, where the terminator sits in the place of the third
  // byte.
  const std::vector<LenCase> cases = {
      {"empty text", std::string("\0", 1), 4, 0},
      {"letter with 0 bytes available", "A", 0, -1},
      {"letter", "A", 1, 1},
      {"DEL", "\x7f", 1, 1},
      {"stray continuation", "\x80", 4, -1},
      {"overlong NUL", "\xc0\x80", 4, -1},
      {"overlong two-byte C1", "\xc1\xbf", 4, -1},
      {"smallest two-byte", "\xc2\x80", 2, 2},
      {"two-byte cut short", "\xc3\xa9", 1, -1},
      {"two-byte bad second", "\xc3\x41", 4, -1},
      {"overlong three-byte", "\xe0\x80\x80", 4, -1},
      {"overlong three-byte top", "\xe0\x9f\xbf", 4, -1},
      {"smallest three-byte", "\xe0\xa0\x80", 3, 3},
      {"last before surrogates", "\xed\x9f\xbf", 3, 3},
      {"first high surrogate", "\xed\xa0\x80", 4, -1},
      {"last low surrogate", "\xed\xbf\xbf", 4, -1},
      {"first after surrogates", "\xee\x80\x80", 3, 3},
      {"replacement character", "\xef\xbf\xbd", 3, 3},
      {"U+FFFE", "\xef\xbf\xbe", 4, -1},
      {"U+FFFF", "\xef\xbf\xbf", 4, -1},
      {"U+FDD0 noncharacter passes", "\xef\xb7\x90", 3, 3},
      {"U+1FFFF noncharacter passes", "\xf0\x9f\xbf\xbf", 4, 4},
      {"three-byte bad third", "\xe2\x82\x41", 4, -1},
      {"three-byte cut by terminator", std::string("\xe2\x82\0", 3), 4, -1},
      {"overlong four-byte", "\xf0\x8f\xbf\xbf", 4, -1},
      {"smallest four-byte", "\xf0\x90\x80\x80", 4, 4},
      {"emoji", "\xf0\x9f\x98\x80", 4, 4},
      {"emoji with 3 bytes available", "\xf0\x9f\x98\x80", 3, -1},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", 4, 4},
      {"above U+10FFFF", "\xf4\x90\x80\x80", 4, -1},
      {"lead F5", "\xf5\x80\x80\x80", 4, -1},
      {"lead FF", "\xff", 4, -1},
      {"four-byte bad fourth", "\xf0\x9f\x98\x41", 4, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8len(c.bytes.c_str(), c.avail), c.expected) << c.name;
  // Null counts as empty text, not as an error.
  EXPECT_EQ(utf8len(nullptr, 4), 0);
}

// Python's strict UTF-8 decoder decides, for every lead byte followed by
// every second byte and a few tails, how long the first character is. The
// library refuses U+FFFE and U+FFFF, which Python accepts, so the oracle
// refuses them too.
TEST(Utf8Len, AgreesWithPythonOnEveryLeadAndSecondByte) {
  // The tails supply third and fourth bytes: none for cut sequences, one or two continuation bytes
  // for complete ones, and 0x41 for a bad last byte. With 255 leads and 255 second bytes this
  // makes 325125 inputs. Zero is left out because it would end the text.
  const std::vector<std::string> tails = {"", "\x80", "\x80\x80", "\xbf\xbf", "\x80\x41"};
  std::vector<std::string> inputs;
  for (int lead = 1; lead < 256; ++lead)
    for (int second = 1; second < 256; ++second)
      for (const auto& tail : tails)
        inputs.push_back(std::string{static_cast<char>(lead), static_cast<char>(second)} + tail);
  std::string hex;
  for (const auto& in : inputs) hex += to_hex(in) + "\n";
  TempDir dir;
  write_file(dir / "cases", hex);
  // Tries prefixes of 1 to 4 bytes and stops at the first that decodes, which is the first
  // character. For C3 A9 80, one byte fails and two decode, so the answer is 2. For EF BF BF the
  // three bytes decode to U+FFFF, so the answer stays -1.
  const char* script = R"PY(
import sys
out = []
for line in open(sys.argv[1]):
    b = bytes.fromhex(line.strip())
    n = -1
    for k in range(1, min(4, len(b)) + 1):
        try:
            s = b[:k].decode('utf-8')
        except UnicodeDecodeError:
            continue
        if len(s) == 1 and s not in ('\ufffe', '\uffff'):
            n = k
        break
    out.append(str(n))
print('\n'.join(out))
)PY";
  auto expected = split_lines(run_python(script, {dir / "cases"}));
  // Both lists are read with the same index below, so their sizes must agree first.
  ASSERT_EQ(expected.size(), inputs.size());
  int mismatches = 0;
  // Ends the loop early once about 20 mismatches are found, since one broken rule could otherwise
  // print thousands of failures.
  for (size_t i = 0; i < inputs.size() && mismatches < 20; ++i) {
    const auto& in = inputs[i];
    int want = std::stoi(expected[i]);
    int got = utf8len(in.c_str(), static_cast<uint32_t>(in.size()));
    if (got != want) {
      ++mismatches;
      ADD_FAILURE() << "bytes " << to_hex(in) << ": got " << got << ", Python says " << want;
    }
    // A valid sequence is refused when one byte fewer is available.
    if (want > 1 && utf8len(in.c_str(), static_cast<uint32_t>(want - 1)) != -1) {
      ++mismatches;
      ADD_FAILURE() << "bytes " << to_hex(in) << " accepted with " << want - 1 << " bytes";
    }
  }
}

}  // namespace
