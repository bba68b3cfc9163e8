// SPDX-License-Identifier: GPL-2.0-or-later
// Names between the driver's UTF-8 and the volume's UTF-16, and the paths
// the driver resolves.
#include <gtest/gtest.h>

#include "compat/omvl/src/ntfs/ntfs_names.h"

namespace {

TEST(NtfsNames, Utf8ToUtf16AndBack) {
  struct Case {
    const char* utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"plain.txt", u"plain.txt"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       u"Grüße"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", u"日本"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // beyond the BMP: a surrogate pair
  };
  for (const Case& c : cases) {
    std::u16string got;
    ASSERT_TRUE(omvl::NtfsUtf8ToUtf16(c.utf8, &got)) << c.utf8;
    EXPECT_EQ(c.utf16, got) << c.utf8;
    // The way back takes a count of UTF-16 units, not characters, so the surrogate pair goes in as
    // 2.
    EXPECT_EQ(c.utf8, omvl::NtfsUtf16ToUtf8(got.data(), got.size()));
  }
}

TEST(NtfsNames, MalformedUtf8IsRefused) {
  // In order: a lead byte without its continuation, a slash overlong in two bytes and in three, an
  // encoded surrogate, a value past U+10FFFF, a byte UTF-8 never uses, and a sequence cut short.
  for (const char* bad : {"\xC3\x28", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                          "\xF4\x90\x80\x80", "\xFF", "abc\xE2\x82"}) {
    std::u16string out;
    EXPECT_FALSE(omvl::NtfsUtf8ToUtf16(bad, &out)) << testing::PrintToString(std::string(bad));
  }
}

TEST(NtfsNames, UnpairedSurrogatesBecomeReplacementCharacters) {
  // 0xD800 is followed by no low half and 0xDC00 follows no high half; the array has no
  // terminator, hence the explicit 4.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00};
  // The literal is split because \xBD would otherwise take the b as another hex digit.
  EXPECT_EQ(
      "a\xEF\xBF\xBD"
      "b\xEF\xBF\xBD",
      omvl::NtfsUtf16ToUtf8(lone, 4));
}

TEST(NtfsNames, PathsSplitAndNormalise) {
  struct Case {
    const char* path;
    bool ok;
    std::vector<std::string> parts;
  } cases[] = {
      {"/", true, {}},
      {"/a/b", true, {"a", "b"}},
      {"//a///b/", true, {"a", "b"}},
      {"/a/./b/../c", true, {"a", "c"}},
      {"/..", false, {}},
      {"relative", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> parts;
    EXPECT_EQ(c.ok, omvl::NtfsSplitPath(c.path, &parts)) << c.path;
    // A refused path's parts are not compared.
    if (c.ok) {
      EXPECT_EQ(c.parts, parts) << c.path;
    }
  }
}

}  // namespace
