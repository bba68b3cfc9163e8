// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "random_text.h"
#include "test_support.h"
#include "unitext/unitext.h"

using namespace unitext_test;

namespace {

// Checks the conversions between UTF-8 and UTF-16 against Python and against hand-made edge cases.
// Random inputs travel to one Python run as hex lines and come back as one verdict per line,
// matched by position. For each valid input the expected text gives the character widths, and from
// these the tests derive what must be written at each capacity. Buffers are filled with nonzero
// guard values beforehand, so both a missing terminator and a write past the result can be seen.
constexpr char16_t kGuard16 = 0xAAAA;
constexpr char kGuard8 = '\x5A';

// Joins bytes low first: 3D D8 becomes 0xD83D. An odd last byte is dropped.
std::u16string from_utf16le_hex(const std::string& hex) {
  std::string bytes = from_hex(hex);
  std::u16string s;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    s += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                               static_cast<unsigned char>(bytes[i + 1]) << 8);
  return s;
}

std::string to_utf16le_hex(const std::u16string& s) {
  std::string bytes;
  for (char16_t u : s) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return to_hex(bytes);
}

// Unit counts of the characters of well-formed UTF-16 and UTF-8.
std::vector<int> char_widths(const std::u16string& s) {
  std::vector<int> w;
  for (size_t i = 0; i < s.size(); ++i) {
    // In well-formed text a high surrogate always has its low half next, so the pair counts as one
    // character of two units and the low half is skipped.
    bool pair = s[i] >= 0xD800 && s[i] <= 0xDBFF;
    w.push_back(pair ? 2 : 1);
    i += pair;
  }
  return w;
}

std::vector<int> char_widths(const std::string& s) {
  std::vector<int> w;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte alone gives the length, which holds only for well-formed text: a stray
    // continuation byte would be counted as a two-byte lead.
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    w.push_back(n);
    i += n;
  }
  return w;
}

// What a conversion into `cap` units must write: whole characters only.
int fitting(const std::vector<int>& widths, uint32_t cap) {
  int n = 0;
  for (int w : widths) {
    // Stops at the first character that does not fit instead of trying later, narrower ones. With
    // widths 1, 2, 1 and capacity 2 the result is 1, since the output must be a prefix of the
    // text.
    if (static_cast<uint32_t>(n + w) > cap) break;
    n += w;
  }
  return n;
}

// Prints BAD, or OK and the expected UTF-16LE in hex. Python accepts U+FFFE and U+FFFF, so they
// are refused by hand to match the library.
const char* kUtf8Oracle = R"PY(
import sys
for line in open(sys.argv[1]):
    b = bytes.fromhex(line.strip())
    try:
        s = b.decode('utf-8')
    except UnicodeDecodeError:
        print('BAD'); continue
    if '\ufffe' in s or '\uffff' in s:
        print('BAD'); continue
    print('OK', s.encode('utf-16-le').hex())
)PY";

// Unlike the UTF-8 oracle, this one lets U+FFFE and U+FFFF through, because the library encodes
// them in this direction.
const char* kUtf16Oracle = R"PY(
import sys
for line in open(sys.argv[1]):
    b = bytes.fromhex(line.strip())
    try:
        s = b.decode('utf-16-le')
    except UnicodeDecodeError:
        print('BAD'); continue
    print('OK', s.encode('utf-8').hex())
)PY";

// Runs the oracle over the inputs; an empty optional-like pair means "BAD".
std::vector<std::pair<bool, std::string>> ask_python(const char* script,
                                                     const std::vector<std::string>& hex_lines) {
  // Must outlive the Python run, which reads the case file from this folder.
  TempDir dir;
  std::string text;
  for (const auto& h : hex_lines) text += h + "\n";
  write_file(dir / "cases", text);
  std::vector<std::pair<bool, std::string>> answers;
  for (const auto& line : split_lines(run_python(script, {dir / "cases"}))) {
    // Other lines start with "OK ", so the hex begins at index 3. An empty text prints nothing
    // after the space and is still a valid answer, which is why validity has its own flag.
    if (line == "BAD")
      answers.emplace_back(false, "");
    else
      answers.emplace_back(true, line.size() > 3 ? line.substr(3) : "");
  }
  return answers;
}

TEST(Utf8ToUtf16, AgreesWithPythonAndHonoursEveryCapacity) {
  std::mt19937 rng(20261213);
  std::vector<std::string> inputs;
  std::vector<std::string> hex;
  for (int i = 0; i < 3000; ++i) {
    inputs.push_back(random_utf8ish(rng));
    hex.push_back(to_hex(inputs.back()));
  }
  auto answers = ask_python(kUtf8Oracle, hex);
  // A failed Python run gives no answers, and the loop below would then index past the end.
  ASSERT_EQ(answers.size(), inputs.size());
  int valid = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE("input " + hex[i]);
    const char* src = inputs[i].c_str();
    int measured = utf8stoutf16s(nullptr, src, 0);
    // A UTF-8 byte never yields more than one UTF-16 unit, so this always holds the whole text and
    // its terminator.
    std::u16string big(inputs[i].size() + 8, kGuard16);
    int converted = utf8stoutf16s(big.data(), src, static_cast<uint32_t>(big.size()));
    if (!answers[i].first) {
      EXPECT_EQ(measured, -1);
      EXPECT_EQ(converted, -1);
      continue;
    }
    ++valid;
    std::u16string want = from_utf16le_hex(answers[i].second);
    // Fatal because `want.size()` is used below as the index of the terminator.
    ASSERT_EQ(measured, static_cast<int>(want.size()));
    ASSERT_EQ(converted, measured);
    EXPECT_EQ(big.substr(0, want.size()), want);
    EXPECT_EQ(big[want.size()], 0);

    auto widths = char_widths(want);
    // Runs from no room at all to the first capacity that also holds the terminator, so each
    // possible cut is tried, including those between the halves of a pair.
    for (uint32_t cap = 0; cap <= want.size() + 1; ++cap) {
      // Two units more than the largest capacity tried, so there are always guards behind the
      // result to check.
      std::u16string out(want.size() + 3, kGuard16);
      int n = utf8stoutf16s(out.data(), src, cap);
      int expect = fitting(widths, cap);
      ASSERT_EQ(n, expect) << "capacity " << cap;
      EXPECT_EQ(out.substr(0, n), want.substr(0, n));
      // For three units, capacity 3 leaves the guard in place and capacity 4 writes the zero.
      bool terminated = cap > want.size();
      EXPECT_EQ(out[n], terminated ? 0 : kGuard16) << "capacity " << cap;
      for (size_t k = n + 1; k < out.size(); ++k)
        ASSERT_EQ(out[k], kGuard16) << "written past the result at " << k;
    }
  }
  EXPECT_GT(valid, 1000);  // the mix must exercise both outcomes
  EXPECT_LT(valid, 2900);
}

TEST(Utf16ToUtf8, AgreesWithPythonAndHonoursEveryCapacity) {
  std::mt19937 rng(1213);
  std::vector<std::u16string> inputs;
  std::vector<std::string> hex;
  for (int i = 0; i < 3000; ++i) {
    inputs.push_back(random_utf16ish(rng));
    hex.push_back(to_utf16le_hex(inputs.back()));
  }
  auto answers = ask_python(kUtf16Oracle, hex);
  ASSERT_EQ(answers.size(), inputs.size());
  int valid = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE("input " + hex[i]);
    const char16_t* src = inputs[i].c_str();
    int measured = utf16stoutf8s(nullptr, src, 0);
    // One unit takes at most three bytes; a pair takes four for its two units, so three per unit
    // is enough.
    std::string big(inputs[i].size() * 3 + 8, kGuard8);
    int converted = utf16stoutf8s(big.data(), src, static_cast<uint32_t>(big.size()));
    if (!answers[i].first) {
      EXPECT_EQ(measured, -1);
      EXPECT_EQ(converted, -1);
      continue;
    }
    ++valid;
    std::string want = from_hex(answers[i].second);
    ASSERT_EQ(measured, static_cast<int>(want.size()));
    ASSERT_EQ(converted, measured);
    EXPECT_EQ(big.substr(0, want.size()), want);
    EXPECT_EQ(big[want.size()], 0);

    // These widths are counted in bytes of the expected UTF-8, so a surrogate pair from the input
    // counts as 4.
    auto widths = char_widths(want);
    for (uint32_t cap = 0; cap <= want.size() + 1; ++cap) {
      std::string out(want.size() + 3, kGuard8);
      int n = utf16stoutf8s(out.data(), src, cap);
      ASSERT_EQ(n, fitting(widths, cap)) << "capacity " << cap;
      EXPECT_EQ(out.substr(0, n), want.substr(0, n));
      bool terminated = cap > want.size();
      EXPECT_EQ(out[n], terminated ? 0 : kGuard8) << "capacity " << cap;
      for (size_t k = n + 1; k < out.size(); ++k)
        ASSERT_EQ(out[k], kGuard8) << "written past the result at " << k;
    }
  }
  // Keeps the random mix honest: with nearly all inputs valid or nearly all refused, one branch
  // above would hardly be tested.
  EXPECT_GT(valid, 1000);
  EXPECT_LT(valid, 2900);
}

TEST(Utf16Conversions, MeasuresMixedWidths) {
  // a, U+00E9, U+1F600: 1 + 1 + 2 units, 1 + 2 + 4 bytes.
  const char* text = "a\xc3\xa9\xf0\x9f\x98\x80";
  EXPECT_EQ(utf8stoutf16s(nullptr, text, 0), 4);
  const char16_t wide[] = {u'a', 0x00E9, 0xD83D, 0xDE00, 0};
  EXPECT_EQ(utf16stoutf8s(nullptr, wide, 0), 7);
  // The capacity is ignored while measuring.
  EXPECT_EQ(utf8stoutf16s(nullptr, text, 1), 4);
  EXPECT_EQ(utf16stoutf8s(nullptr, wide, 1), 7);
}

TEST(Utf16Conversions, TerminatorOnlyWhenItFits) {
  char16_t out[5] = {kGuard16, kGuard16, kGuard16, kGuard16, kGuard16};
  EXPECT_EQ(utf8stoutf16s(out, "abc", 3), 3);
  // The buffer is used again below, so this guard must survive the first call for the later zero
  // to prove anything.
  EXPECT_EQ(out[3], kGuard16);
  EXPECT_EQ(utf8stoutf16s(out, "abc", 4), 3);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(std::u16string(out, 3), u"abc");
}

TEST(Utf16Conversions, SurrogatePairNeedsTwoFreeUnits) {
  char16_t out[4] = {kGuard16, kGuard16, kGuard16, kGuard16};
  // "x" then U+1F600: with a capacity of 2, one unit is left for the pair.
  EXPECT_EQ(utf8stoutf16s(out, "x\xf0\x9f\x98\x80", 2), 1);
  EXPECT_EQ(out[0], u'x');
  EXPECT_EQ(out[1], kGuard16);
  EXPECT_EQ(utf8stoutf16s(out, "x\xf0\x9f\x98\x80", 3), 3);
  // 0x1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten,
  // 0x200, give 0xDE00.
  EXPECT_EQ(out[1], 0xD83D);
  EXPECT_EQ(out[2], 0xDE00);
  EXPECT_EQ(out[3], kGuard16);
}

TEST(Utf16Conversions, UnpairedSurrogatesAreRefused) {
  const std::vector<std::pair<const char*, std::u16string>> cases = {
      {"lone low surrogate", std::u16string{u'a', 0xDC00}},
      {"high then ordinary unit", std::u16string{0xD800, u'a'}},
      {"high right before the terminator", std::u16string{u'a', 0xDBFF}},
      {"low then high", std::u16string{0xDC00, 0xD800}},
  };
  for (const auto& [name, text] : cases) {
    // Measuring has to refuse the same texts as converting, or a caller would size a buffer for a
    // text that then fails.
    EXPECT_EQ(utf16stoutf8s(nullptr, text.c_str(), 0), -1) << name;
    char out[16];
    EXPECT_EQ(utf16stoutf8s(out, text.c_str(), sizeof out), -1) << name;
  }
  // Noncharacters are encoded in this direction although UTF-8 validation
  // refuses them.
  const char16_t nonchars[] = {0xFFFE, 0xFFFF, 0};
  char out[8];
  // Three bytes for each of the two characters; the terminator is not counted.
  ASSERT_EQ(utf16stoutf8s(out, nonchars, sizeof out), 6);
  EXPECT_EQ(std::string(out, 6), "\xef\xbf\xbe\xef\xbf\xbf");
}

TEST(Utf16Conversions, FailureLeavesConvertedPrefixUnterminated) {
  char16_t wide[8];
  std::fill(std::begin(wide), std::end(wide), kGuard16);
  // The text ends after two of the three bytes of its last character. The failure shows only after
  // "ab" has been written, so a caller must not treat the buffer as a finished string on -1.
  EXPECT_EQ(utf8stoutf16s(wide, "ab\xe2\x82", 8), -1);
  EXPECT_EQ(std::u16string(wide, 2), u"ab");
  EXPECT_EQ(wide[2], kGuard16);

  char narrow[8];
  std::fill(std::begin(narrow), std::end(narrow), kGuard8);
  const char16_t bad[] = {u'a', u'b', 0xDC00, 0};
  EXPECT_EQ(utf16stoutf8s(narrow, bad, 8), -1);
  EXPECT_EQ(std::string(narrow, 2), "ab");
  EXPECT_EQ(narrow[2], kGuard8);
}

TEST(Utf16Conversions, EmptyText) {
  char16_t wide[1] = {kGuard16};
  // The result is 0 with or without room for the terminator, so only the capacity tells a caller
  // whether the buffer was terminated.
  EXPECT_EQ(utf8stoutf16s(wide, "", 1), 0);
  EXPECT_EQ(wide[0], 0);
  wide[0] = kGuard16;
  EXPECT_EQ(utf8stoutf16s(wide, "", 0), 0);
  EXPECT_EQ(wide[0], kGuard16);
  char narrow[1] = {kGuard8};
  EXPECT_EQ(utf16stoutf8s(narrow, u"", 0), 0);
  EXPECT_EQ(narrow[0], kGuard8);
}

}  // namespace
