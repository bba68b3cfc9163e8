// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/archtable/wrpcsv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The fields of one line, or {"<error>"} when the split fails.
std::vector<std::string> Split(const char* line, int maxFields = 18, int capacity = 9000) {
  // Handles start at 1, so a result of zero or less means that no splitter was made.
  const int h = wrpCsvCreate(maxFields, ",", capacity);
  EXPECT_GT(h, 0);
  std::vector<std::string> out;
  if (wrpCsvParseString(h, line) != 0) {
    out.push_back("<error>");
  } else {
    for (int i = 0; i < wrpCsvGetNumFields(h); ++i) out.push_back(wrpCsvGetField(h, i));
  }
  // Runs after a failed split too. Slots are limited to 100, and the slot test below expects to
  // find all of them free.
  EXPECT_EQ(wrpCsvDestroy(h), 0);
  return out;
}

using V = std::vector<std::string>;

}  // namespace

TEST(CsvSplitter, SplittingRules) {
  struct Case {
    const char* line;
    V fields;
  } cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"\"a,b\",c", {"a,b", "c"}},             // a comma inside quotes stays
      {"\"a\"\",b\",c", {"a\"", "b\"", "c"}},  // a quote before a comma ends the field
      {"x\"y,z", {"x\"y", "z"}},               // an unquoted value may hold quotes
      {"a,b,", {"a", "b"}},                    // a trailing separator adds nothing
      {"a,,b", {"a", "", "b"}},
      {"\"\",\"\"", {"", ""}},
      {"\"open", {"open"}},  // no closing quote: to the end
      {"\"", {""}},
      {"", {"<error>"}},
  };
  // In the third case the first field ends at the quote before the comma and keeps the quote ahead
  // of it. The rest, b\", no longer starts with a quote, so its own quote stays as text.
  for (const Case& c : cases) EXPECT_EQ(Split(c.line), c.fields) << c.line;
  EXPECT_EQ(Split("a,b,c", 2), V{"<error>"}) << "more fields than the maximum";
  EXPECT_EQ(Split("a,b", 2), (V{"a", "b"}));
  // The line is cut to four bytes before it is split, so the comma is lost and one field remains.
  EXPECT_EQ(Split("abcdef,g", 18, 4), V{"abcd"}) << "the copy holds at most the capacity";
}

TEST(CsvSplitter, HandlesAreCheckedAndSlotsRunOut) {
  EXPECT_EQ(wrpCsvParseString(0, "a"), -11);
  EXPECT_EQ(wrpCsvParseString(101, "a"), -11);
  EXPECT_EQ(wrpCsvGetNumFields(-3), -11);
  // Handle 7 is within 1 to 100 but not in use, which is refused like a number out of range.
  EXPECT_EQ(wrpCsvGetField(7, 0), nullptr);
  EXPECT_EQ(wrpCsvDestroy(7), -11);
  EXPECT_EQ(get_csv(0), nullptr);
  free_csv(nullptr);

  std::vector<int> handles;
  handles.reserve(100);
  for (int i = 0; i < 100; ++i) handles.push_back(wrpCsvCreate(4, ",", 16));
  EXPECT_EQ(handles.front(), 1);
  EXPECT_EQ(handles.back(), 100);
  EXPECT_EQ(wrpCsvCreate(4, ",", 16), -1);
  EXPECT_NE(get_csv(50), nullptr);
  EXPECT_EQ(wrpCsvGetField(50, 0), nullptr) << "nothing split yet";
  for (int h : handles) EXPECT_EQ(wrpCsvDestroy(h), 0);
  // A destroyed handle is no longer valid, so a second destroy reports an error.
  EXPECT_EQ(wrpCsvDestroy(1), -11);

  const int h = wrpCsvCreate(0, ",", 16);
  EXPECT_EQ(wrpCsvParseString(h, "a"), -11) << "a maximum of 0 splits nothing";
  wrpCsvDestroy(h);
}
