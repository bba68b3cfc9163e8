// SPDX-License-Identifier: GPL-2.0-or-later
// Replacing text, and the tokens that translation keys use for characters.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "mirel/escape.h"
#include "mirel/mirel.h"

namespace {

TEST(Strrep, ReplacesEveryOccurrenceFromTheLeft) {
  const char* text = "a&b&";
  char* r = strrep(text, "&", "{_AMP_}", 0);
  EXPECT_STREQ(r, "a{_AMP_}b{_AMP_}");
  free(r);

  r = strrep("aaaa", "aa", "b", 0);  // without overlap
  EXPECT_STREQ(r, "bb");
  free(r);

  // The input itself, not a copy, when there is nothing to do.
  EXPECT_EQ(strrep(text, "%", "x", 0), text);
  EXPECT_EQ(strrep(text, "", "x", 0), text);
  EXPECT_EQ(strrep(text, "&", "", 0), text);
  const char* empty = "";
  EXPECT_EQ(strrep(empty, "&", "x", 0), empty);
  EXPECT_EQ(strrep(nullptr, "&", "x", 0), nullptr);
  EXPECT_EQ(strrep(text, nullptr, "x", 0), nullptr);
  EXPECT_EQ(strrep(text, "&", nullptr, 0), nullptr);

  // With the release flag the input goes once a new text is made.
  char* owned = strdup("x-y");
  char* out = strrep(owned, "-", "+", 1);
  EXPECT_STREQ(out, "x+y");
  free(out);
}

TEST(Escape, TokensInTheOrderOfTheList) {
  const char* text = "a&b 'q' \"d\" <br> x>y\r\n\x07\t%llx";
  char* key = mirel::EscapeText(text);
  EXPECT_STREQ(key,
               "a{_AMP_}b {_APS_}q{_APS_} {_QUOTE_}d{_QUOTE_} {_LT_}br{_GT_} x{_GT_}y"
               "{_CR_}{_NL_}{_BELL_}{_TAB_}%{PLL}x");
  char* back = mirel::UnescapeText(key);
  EXPECT_STREQ(back, text);
  mirel::ReleaseIfMade(back, key);
  mirel::ReleaseIfMade(key, text);

  const char* plain = "nothing to escape";
  EXPECT_EQ(mirel::EscapeText(plain), plain);
  EXPECT_EQ(mirel::UnescapeText(plain), plain);
  // Unescaping also turns "{_BR_}" into the tag, which escaping never makes.
  char* br = mirel::UnescapeText("1{_BR_}2");
  EXPECT_STREQ(br, "1<br>2");
  free(br);
}

}  // namespace
