// SPDX-License-Identifier: GPL-2.0-or-later
// BadChars/GoodChars substitution of returned texts and its cache.
#include <cstring>

#include <gtest/gtest.h>

#include "mirel/mirel.h"

namespace {

// Sets the host's substitution lists for one test and clears them after.
struct Substitution {
  Substitution(const char* bad, const char* good) {
    BadChars = bad;
    GoodChars = good;
  }
  ~Substitution() {
    BadChars = nullptr;
    GoodChars = nullptr;
  }
};

TEST(Substitution, ReplacesAndCachesByTableAndKey) {
  static MessageRow table[] = {{1, "A&B%", 0},
                               {2, "plain", 0},
                               {3,
                                "\x07"
                                "x&y",
                                0},
                               {MSG_END_KEY, emptyStr, 0}};
  Substitution s("&%", "and.pct.");
  const uint32_t before = HashTableCount;

  const char* first = getResMessage(table, 4, 1, 1);
  EXPECT_STREQ(first, "AandBpct");
  EXPECT_EQ(getResMessage(table, 4, 1, 1), first);  // the cached text itself
  EXPECT_EQ(findHash(table, 1), first);
  EXPECT_EQ(HashTableCount, before + 1);

  // Nothing to replace: the stored text, nothing cached.
  EXPECT_EQ(getResMessage(table, 4, 2, 1), table[1].text);
  EXPECT_EQ(findHash(table, 2), nullptr);
  EXPECT_EQ(HashTableCount, before + 1);

  // Bells are skipped before substitution.
  EXPECT_STREQ(getResMessage(table, 4, 3, 1), "xandy");
  EXPECT_EQ(getResMessage(table, 4, 9, 1), emptyStr);
}

struct Case {
  const char* bad;
  const char* good;
  const char* text;
  const char* expected;
};

const Case kCases[] = {
    {"&%", "and.pct.", "A&B%", "AandBpct"},
    {"&%", ".pct.", "A&B%", "ABpct"},             // an empty replacement drops the character
    {"&%", "and", "A&B%", "AandB"},               // fewer replacements than characters
    {"&%", nullptr, "A&B%", "AB"},                // no replacements at all
    {"&x&", "one.two.three.", "a&b", "athreeb"},  // the last position of a character counts
    {"<", "&lt;&lt;.", "<b>", "&lt;&lt;b>"},      // a replacement longer than four characters
    {"\t", "    .", "a\tb\t", "a    b    "},
};

TEST(Substitution, ReplacementRules) {
  static MessageRow rows[sizeof kCases / sizeof kCases[0]][2];
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    const Case& c = kCases[i];
    Substitution s(c.bad, c.good);
    rows[i][0] = {7, c.text, 0};
    rows[i][1] = {MSG_END_KEY, emptyStr, 0};
    EXPECT_STREQ(getResMessage(rows[i], 2, 7, 0), c.expected) << c.text << " with " << c.bad;
  }
}

TEST(Substitution, OffWhileBadCharsIsEmpty) {
  static MessageRow table[] = {{1, "A&B", 0}, {MSG_END_KEY, emptyStr, 0}};
  Substitution s("", "and.");
  EXPECT_EQ(getResMessage(table, 2, 1, 1), table[0].text);
  EXPECT_EQ(addHash(table, 1, "A&B"), std::string("A&B"));
  EXPECT_EQ(findHash(table, 1), nullptr);
}

}  // namespace
