// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "unitext/unitext.h"

namespace {

TEST(Utf8Format, FormatsUtf8ArgumentsUnchanged) {
  char out[64];
  int n = utf8snprintf(out, sizeof out, "%s=%d (0x%X)",
                       "gr\xc3\xb6\xc3\x9f"
                       "e",
                       42, 42u);
  EXPECT_EQ(n, 17);
  EXPECT_STREQ(out,
               "gr\xc3\xb6\xc3\x9f"
               "e=42 (0x2A)");
}

TEST(Utf8Format, ReturnsWhatVsnprintfReturns) {
  // A short buffer: cut and terminated, the result is the full length,
  // even when the cut splits a UTF-8 sequence (no conversion happens).
  const char* arg = "ab\xc3\xa9z";
  char ours[4] = {'?', '?', '?', '?'};
  char theirs[4] = {'?', '?', '?', '?'};
  int n = utf8snprintf(ours, sizeof ours, "%s", arg);
#pragma GCC diagnostic push
#if !defined(__clang__)  // clang has no such warning, and warns of the name
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
  int m = std::snprintf(theirs, sizeof theirs, "%s", arg);
#pragma GCC diagnostic pop
  EXPECT_EQ(n, m);
  EXPECT_EQ(std::string(ours, 4), std::string(theirs, 4));
  EXPECT_EQ(utf8snprintf(nullptr, 0, "%s-%u", arg, 7u), 7);
  char untouched = '?';
  EXPECT_EQ(utf8snprintf(&untouched, 0, "xyz"), 3);
  EXPECT_EQ(untouched, '?');
}

}  // namespace
