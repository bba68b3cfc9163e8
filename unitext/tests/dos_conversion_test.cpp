// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"
#include "testsupport/needs.h"
#include "unitext/cpi.h"
#include "unitext/unitext.h"

using namespace unitext_test;

namespace {

// Each test picks the locale it needs; the library only follows it.
class DosCodePage : public ::testing::Test {
 protected:
  void TearDown() override { restore_c_locale(); }

  void use_utf8_locale() {
    if (!std::setlocale(LC_ALL, "C.UTF-8")) VX_MISSING() << "no C.UTF-8 locale";
  }

  // Compares both directions, character by character, with Python's codec
  // for the same code page. `known` lists code points on which the C
  // library's table and Python's knowingly differ, with the C library's form.
  void compare_with_python(const std::string& codec, bool double_byte,
                           const std::map<char32_t, std::string>& known);

  TempDir locales_;
};

std::string utf8_of(char32_t cp) {
  char16_t units[3] = {0, 0, 0};
  if (cp < 0x10000) {
    units[0] = static_cast<char16_t>(cp);
  } else {
    units[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    units[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  }
  char out[8];
  int n = utf16stoutf8s(out, units, sizeof out);
  return std::string(out, n > 0 ? n : 0);
}

void DosCodePage::compare_with_python(const std::string& codec, bool double_byte,
                                      const std::map<char32_t, std::string>& known) {
  // Python lists, for every BMP character, its form in the code page (or
  // "-"), and for every one- and two-byte sequence what it decodes to.
  const char* script = R"PY(
import sys
codec, double = sys.argv[1], sys.argv[2] == '1'
out = []
for cp in range(1, 0x10000):
    if 0xD800 <= cp <= 0xDFFF or cp in (0xFFFE, 0xFFFF):
        continue
    try:
        e = chr(cp).encode(codec)
        out.append('E %x %s' % (cp, e.hex()))
    except UnicodeEncodeError:
        out.append('E %x -' % cp)
seqs = [bytes([b]) for b in range(1, 256)]
if double:
    seqs += [bytes([a, b]) for a in range(0x81, 0xFF) for b in range(1, 256)]
for s in seqs:
    try:
        d = s.decode(codec)
        out.append('D %s %s' % (s.hex(), d.encode('utf-8').hex() if len(d) == 1 else '-'))
    except UnicodeDecodeError:
        out.append('D %s -' % s.hex())
print('\n'.join(out))
)PY";
  auto lines = split_lines(run_python(script, {codec, double_byte ? "1" : "0"}));
  ASSERT_GT(lines.size(), 60000u);
  std::map<std::string, char32_t> known_reverse;
  for (const auto& [cp, form] : known) known_reverse[form] = cp;
  int failures = 0;
  for (const auto& line : lines) {
    if (failures > 20) break;
    auto space = line.find(' ', 2);
    std::string key = line.substr(2, space - 2);
    std::string value = line.substr(space + 1);
    if (line[0] == 'E') {
      char32_t cp = static_cast<char32_t>(std::stoul(key, nullptr, 16));
      std::string want = value == "-" ? "" : from_hex(value);
      if (auto k = known.find(cp); k != known.end()) want = k->second;
      std::string src = utf8_of(cp);
      char out[8];
      int n = utf8stodoss(out, src.c_str(), sizeof out);
      // Forms longer than two bytes are refused like missing characters.
      bool expect_ok = !want.empty() && want.size() <= 2;
      if (expect_ok ? (n != static_cast<int>(want.size()) || std::string(out, n) != want)
                    : n != -1) {
        ++failures;
        ADD_FAILURE() << "U+" << key << ": utf8stodoss gives " << n << ", " << codec << " says "
                      << (expect_ok ? to_hex(want) : "unmappable");
      }
      if (expect_ok) {
        EXPECT_EQ(utf8stodoss(nullptr, src.c_str(), 0), n);
      }
    } else {
      std::string src = from_hex(key);
      std::string want = value == "-" ? "" : from_hex(value);
      if (auto k = known_reverse.find(src); k != known_reverse.end()) want = utf8_of(k->second);
      char out[8];
      int n = dosstoutf8s(out, src.c_str(), sizeof out);
      // A lead byte followed by a valid trail is one character; a lone
      // byte that Python only accepts as part of a pair is invalid alone.
      bool expect_ok = !want.empty();
      if (expect_ok ? (n != static_cast<int>(want.size()) || std::string(out, n) != want)
                    : n != -1) {
        ++failures;
        ADD_FAILURE() << "bytes " << key << ": dosstoutf8s gives " << n << ", " << codec << " says "
                      << (expect_ok ? to_hex(want) : "invalid");
      }
    }
  }
}

TEST_F(DosCodePage, Ibm437AgreesWithPythonCp437) {
  std::string why;
  if (!use_built_locale(locales_.path(), "en_US", "IBM437", &why)) VX_MISSING() << why;
  compare_with_python("cp437", false, {});
}

TEST_F(DosCodePage, GbkAgreesWithPythonGbk) {
  std::string why;
  if (!use_built_locale(locales_.path(), "zh_CN", "GBK", &why)) VX_MISSING() << why;
  // The C library's GBK carries the euro sign at 0x80, as code page 936
  // does; Python's gbk codec leaves 0x80 unassigned.
  compare_with_python("gbk", true, {{0x20AC, "\x80"}});
}

TEST_F(DosCodePage, Utf8LocaleTakesOnlyTwoByteCharacters) {
  use_utf8_locale();
  char out[16];
  EXPECT_EQ(utf8stodoss(out, "caf\xc3\xa9", sizeof out), 5);
  EXPECT_STREQ(out, "caf\xc3\xa9");
  // Three- and four-byte characters exceed the code page's two bytes.
  EXPECT_EQ(utf8stodoss(out, "\xe2\x82\xac", sizeof out), -1);
  EXPECT_EQ(utf8stodoss(nullptr, "a\xf0\x9f\x98\x80", 0), -1);
  EXPECT_EQ(dosstoutf8s(out, "x\xc3\xa9", sizeof out), 3);
  EXPECT_STREQ(out, "x\xc3\xa9");
  EXPECT_EQ(dosstoutf8s(out, "\xe2\x82\xac", sizeof out), -1);
  EXPECT_EQ(dosstoutf8s(out, "\xff", sizeof out), -1);
}

TEST_F(DosCodePage, UnrepresentableCharacterFailsWithoutReplacement) {
  std::string why;
  if (!use_built_locale(locales_.path(), "en_US", "IBM437", &why)) VX_MISSING() << why;
  char out[8];
  std::fill(std::begin(out), std::end(out), '\x5a');
  // U+00E9 is 0x82 in code page 437; U+0100 is not in it.
  EXPECT_EQ(utf8stodoss(out, "\xc3\xa9\xc4\x80", sizeof out), -1);
  EXPECT_EQ(out[0], '\x82');
  EXPECT_EQ(out[1], '\x5a');
  EXPECT_EQ(utf8stodoss(out, "\xc3", sizeof out), -1);  // invalid UTF-8
}

TEST_F(DosCodePage, CapacityStopsBeforeAWholeCharacter) {
  std::string why;
  if (!use_built_locale(locales_.path(), "zh_CN", "GBK", &why)) VX_MISSING() << why;
  // "a" + U+4E2D (GBK D6 D0) + "b"
  const char* utf8 =
      "a\xe4\xb8\xad"
      "b";
  const char* gbk =
      "a\xd6\xd0"
      "b";
  const std::vector<std::pair<uint32_t, int>> to_dos = {{0, 0}, {1, 1}, {2, 1},
                                                        {3, 3}, {4, 4}, {5, 4}};
  for (auto [cap, expected] : to_dos) {
    char out[8];
    std::fill(std::begin(out), std::end(out), '\x5a');
    EXPECT_EQ(utf8stodoss(out, utf8, cap), expected) << "capacity " << cap;
    EXPECT_EQ(std::string(out, expected), std::string(gbk, expected));
    EXPECT_EQ(out[expected], cap > 4 ? '\0' : '\x5a') << "capacity " << cap;
  }
  EXPECT_EQ(utf8stodoss(nullptr, utf8, 0), 4);
  const std::vector<std::pair<uint32_t, int>> from_dos = {{0, 0}, {1, 1}, {3, 1},
                                                          {4, 4}, {5, 5}, {6, 5}};
  for (auto [cap, expected] : from_dos) {
    char out[8];
    std::fill(std::begin(out), std::end(out), '\x5a');
    EXPECT_EQ(dosstoutf8s(out, gbk, cap), expected) << "capacity " << cap;
    EXPECT_EQ(std::string(out, expected), std::string(utf8, expected));
    EXPECT_EQ(out[expected], cap > 5 ? '\0' : '\x5a') << "capacity " << cap;
  }
  EXPECT_EQ(dosstoutf8s(nullptr, gbk, 0), 5);
  // A lead byte cut off by the terminator is no character.
  EXPECT_EQ(dosstoutf8s(nullptr, "a\xd6", 0), -1);
}

TEST_F(DosCodePage, ConverterIsMadeAgainWhenDropped) {
  use_utf8_locale();
  ASSERT_TRUE(doscvt) << "the converter is made when the library is loaded";
  doscvt.reset();
  char out[8];
  EXPECT_EQ(utf8stodoss(out, "ok", sizeof out), 2);
  EXPECT_TRUE(doscvt);
  doscvt.reset();
  EXPECT_EQ(dosstoutf8s(out, "ok", sizeof out), 2);
  EXPECT_TRUE(doscvt);
}

TEST_F(DosCodePage, ConverterEdges) {
  use_utf8_locale();
  cpi c;
  wchar_t wc = 0;
  EXPECT_EQ(c.mbtowc(&wc, nullptr, 2), 0);
  EXPECT_EQ(c.mbtowc(&wc, "", 2), 0);
  EXPECT_EQ(c.mbtowc(&wc, "a", 0), -1);
  EXPECT_EQ(c.mbtowc(&wc, "\xc3\xa9", 2), 2);
  EXPECT_EQ(wc, 0xE9);
  EXPECT_EQ(c.wctomb(nullptr, L'a'), 0);
  char buf[MB_LEN_MAX];
  EXPECT_EQ(c.wctomb(buf, 0x20AC), 3);
  EXPECT_EQ(std::string(buf, 3), "\xe2\x82\xac");
}

}  // namespace
