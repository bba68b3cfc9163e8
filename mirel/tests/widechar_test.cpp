// SPDX-License-Identifier: GPL-2.0-or-later
// UTF-16 to UTF-8 of translations, checked against Python's codecs.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "mirel/qmfile.h"
#include "testsupport/command.h"

namespace {

std::string Convert(const std::u16string& units) {
  char* out = nullptr;
  EXPECT_EQ(WideCharToUTF8(units.data(), static_cast<uint32_t>(units.size() * 2), &out), 1u);
  std::string s = out ? out : "<null>";
  free(out);
  return s;
}

std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : bytes) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

// Python's UTF-8 of the UTF-16 units, in hex; lone surrogates pass as the
// three bytes of their code unit.
std::string PythonUtf8Hex(const std::u16string& units) {
  std::string le;
  for (char16_t u : units) {
    le += static_cast<char>(u & 0xFF);
    le += static_cast<char>(u >> 8);
  }
  const std::string cmd =
      "python3 -c \"import sys; b=bytes.fromhex(sys.argv[1]); "
      "print(b.decode('utf-16-le','surrogatepass').encode('utf-8','surrogatepass').hex())\" " +
      Hex(le);
  int exitCode = -1;
  std::string result = vxtest::RunShell(cmd, &exitCode);
  if (exitCode != 0) return "<python failed>";
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

TEST(WideCharToUTF8, AgreesWithPythonCodecs) {
  const std::u16string cases[] = {
      u"plain ASCII",
      u"Gr\u00FC\u00DFe \u00A9",            // two-byte forms
      u"\u65E5\u672C\u8A9E \u20AC",         // three-byte forms
      u"\U0001F600 \U00010000 \U0010FFFF",  // surrogate pairs
      u"x\xD800y",                          // a lone high surrogate
      u"\xDC00 and \xDBFF",                 // a lone low one, and a high one at the end
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Convert(c)), PythonUtf8Hex(c));
}

TEST(WideCharToUTF8, PrivatePlaneCarriesRawBytes) {
  // U+10FE41 (D BFF DE41) stands for the byte 0x41, U+10FEFF for 0xFF.
  EXPECT_EQ(Convert(u"a\xDBFF\xDE41z"), "aAz");
  EXPECT_EQ(Hex(Convert(u"\xDBFF\xDEFF")), "ff");
  // U+10FE00 and U+10FF00 lie outside that range and stay characters.
  EXPECT_EQ(Hex(Convert(u"\xDBFF\xDE00")), "f48fb880");
  EXPECT_EQ(Hex(Convert(u"\xDBFF\xDF00")), "f48fbc80");
}

TEST(WideCharToUTF8, NeedsAtLeastOneUnit) {
  const char16_t one[] = u"x";
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(WideCharToUTF8(one, 1, &out), 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(WideCharToUTF8(one, 2, &out), 1u);
  EXPECT_STREQ(out, "x");
  free(out);
}

}  // namespace
