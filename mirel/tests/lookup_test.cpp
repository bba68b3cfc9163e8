// SPDX-License-Identifier: GPL-2.0-or-later
// Look-ups by key, the row search and the form of every table.
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mirel/mirel.h"
#include "mirel/textcheck.h"

namespace {

// Checks what callers get from the look-up functions, how the message tables are laid out, and the
// row search that works on them. Some tests go through the getters by key, others walk allMessages
// or hand small local tables straight to getResourceMessage, whose last argument chooses bisection
// (1) or a plain scan (0). The tables and the text remembered by getTranslation are shared by the
// whole process, so the error description test puts back what it replaced.
TEST(Lookup, KnownTexts) {
  EXPECT_STREQ(getMessage(1),
               "This is the extended partition! All logical partitions inside it will be deleted!");
  EXPECT_STREQ(getMessage(55), "");  // a gap in the keys
  EXPECT_STREQ(getErrorDescription(0x10093), "Invalid operation code");
  EXPECT_STREQ(getErrorDescription(0xE0000114), "Operation success");  // stored behind two bells
  EXPECT_STREQ(getActCodeComment(1), "Disk copy");                     // behind two bells
  EXPECT_STREQ(getFSTypeName(0x0E), "FAT16");
  EXPECT_STREQ(getFSTypeName(0x07), "NTFS/ExFAT/ReFS");
  EXPECT_STREQ(getFSTypeName(0xDE), "Dell partition");  // the last row
  EXPECT_STREQ(getFSTypeName(0x99), "");
  EXPECT_STREQ(getArchiveTypeName(2), "exended partition archive");
  EXPECT_STREQ(getArchiveTypeName(6), "");
  EXPECT_STREQ(getFTypeName(0), "FAT16");
  EXPECT_STREQ(getFTypeName(23), "HFS");
  EXPECT_STREQ(getFTypeName(27), "XFS");
  EXPECT_STREQ(getFTypeName(28), "");
  EXPECT_STREQ(getLanguageName(), "English");
  EXPECT_STREQ(getLanguageLocale(), "en");
}

TEST(Lookup, UnknownKeysGiveTheSharedEmptyText) {
  for (uint32_t key : {0x7FFFFFFFu, 0xFFFFFFFEu, MSG_END_KEY}) {
    // The pointers are compared, not the characters: another empty string would fail here.
    EXPECT_EQ(getMessage(key), emptyStr);
    EXPECT_EQ(getErrorDescription(key), emptyStr);
    EXPECT_EQ(getActCodeComment(key), emptyStr);
    EXPECT_EQ(getActParamComment(key), emptyStr);
    EXPECT_EQ(getScriptError(key), emptyStr);
    EXPECT_EQ(getFSTypeName(key), emptyStr);
  }
}

TEST(Lookup, RemoveASkipsLeadingBellsOnly) {
  // The literal is split after the bells because a hex escape takes every hex digit that follows:
  // "\x07a" would be the single character 0x7A.
  EXPECT_STREQ(RemoveA("\x07\x07"
                       "a\x07"),
               "a\x07");
  EXPECT_STREQ(RemoveA("plain"), "plain");
  EXPECT_EQ(RemoveA(nullptr), nullptr);
}

TEST(Tables, AllMessagesInPreparationOrder) {
  const MessageTableRef expected[] = {{ResMessages, &ResMessagesSize},
                                      {ActCodes, &ActCodesSize},
                                      {GlobalErrors, &GlobalErrorsSize},
                                      {ScriptErrors, &ScriptErrorsSize},
                                      {DosMenuItems, &DosMenuItemsSize},
                                      {ActCodeParams, &ActCodeParamsSize},
                                      {ArchiveTypeNames, &ArchiveTypeNamesSize},
                                      {FSTypeNames, &FSTypeNamesSize},
                                      {FTypeNames, &FTypeNamesSize}};
  // Stops the test on a mismatch, since the loop indexes expected, which has nine entries.
  ASSERT_EQ(allMessagesSize, 9u);
  for (uint32_t t = 0; t < allMessagesSize; ++t) {
    EXPECT_EQ(allMessages[t].table, expected[t].table) << t;
    // count is a pointer, so this asks for the table's own size variable, not merely an equal
    // number.
    EXPECT_EQ(allMessages[t].count, expected[t].count) << t;
  }
}

struct SmallTable {
  const char* name;
  const MessageRow* table;
  uint32_t count;
  uint32_t rows;  // before the end row
  // Set where keys must ascend strictly, as the bisection needs. The two tables marked false are
  // the ones that BisectionAgreesWithScan skips.
  bool sorted;
};

TEST(Tables, FormOfTheSmallTables) {
  const SmallTable kSmall[] = {
      {"DosMenuItems", DosMenuItems, DosMenuItemsSize, 176, false},
      {"ArchiveTypeNames", ArchiveTypeNames, ArchiveTypeNamesSize, 6, true},
      {"FSTypeNames", FSTypeNames, FSTypeNamesSize, 19, false},
      {"FTypeNames", FTypeNames, FTypeNamesSize, 28, true},
  };
  for (const SmallTable& s : kSmall) {
    SCOPED_TRACE(s.name);
    // The count includes the end row, so 176 menu rows give 177. Stopping here also keeps the
    // index s.count - 1 below meaningful.
    ASSERT_EQ(s.count, s.rows + 1);
    const MessageRow& end = s.table[s.count - 1];
    EXPECT_EQ(end.key, MSG_END_KEY);
    EXPECT_EQ(end.text, emptyStr);
    EXPECT_EQ(end.owned, 0u);
    for (uint32_t i = 0; i + 1 < s.count; ++i) {
      EXPECT_NE(s.table[i].key, MSG_END_KEY) << "row " << i;
      if (s.sorted && i > 0) {
        EXPECT_LT(s.table[i - 1].key, s.table[i].key) << "row " << i;
      }
      // Menu rows with key 0 carry a small marker number in place of a text pointer, so reading
      // them as a string would touch an invalid address.
      const bool marker = s.table == DosMenuItems && s.table[i].key == 0;
      if (!marker) {
        ASSERT_NE(s.table[i].text, nullptr) << "row " << i;
        EXPECT_TRUE(mirel::IsValidUtf8(s.table[i].text)) << "row " << i;
      }
    }
  }
}

// The bisection must find exactly what a plain scan finds, for every key
// and for the numbers next to every key.
TEST(Tables, BisectionAgreesWithScan) {
  for (uint32_t t = 0; t < allMessagesSize; ++t) {
    MessageRow* table = allMessages[t].table;
    if (table == DosMenuItems || table == FSTypeNames) continue;  // searched in order
    SCOPED_TRACE(t);
    const uint32_t count = *allMessages[t].count;
    for (uint32_t i = 0; i + 1 < count; ++i) {
      // Keys 5 and 7 would be tried as 4, 5, 6 and 6, 7, 8, which covers hits, gaps and both ends.
      // Below key 0 the unsigned subtraction wraps to 0xFFFFFFFF, still a usable key for the
      // comparison.
      for (uint32_t key : {table[i].key - 1, table[i].key, table[i].key + 1}) {
        // The two searches may differ for this key: once getTranslation has run, bisection can
        // answer it with the remembered text, while a scan does not.
        if (key == REMEMBERED_TRANSLATION_KEY) continue;
        // Both results are pointers, so the two searches must land on the same stored text, not on
        // equal copies.
        EXPECT_EQ(getResourceMessage(table, count, key, 1),
                  getResourceMessage(table, count, key, 0))
            << "key " << key;
      }
    }
  }
}

TEST(RowSearch, SmallAndOddTables) {
  // The count passed with each table includes its end row, hence 2 for one real row.
  MessageRow one[] = {{5, "five", 0}, {MSG_END_KEY, emptyStr, 0}};
  EXPECT_STREQ(getResourceMessage(one, 2, 5, 1), "five");
  EXPECT_EQ(getResourceMessage(one, 2, 6, 1), emptyStr);

  MessageRow four[] = {
      {1, "a", 0}, {3, "b", 0}, {7, "c", 0}, {9, "d", 0}, {MSG_END_KEY, emptyStr, 0}};
  // Indexed by key: 1, 3, 7 and 9 hit, and the rest fall before the first row, between rows or
  // after the last.
  const char* expect[11] = {"", "a", "", "b", "", "", "", "c", "", "d", ""};
  for (uint32_t k = 0; k <= 10; ++k)
    EXPECT_STREQ(getResourceMessage(four, 5, k, 1), expect[k]) << k;

  // Unsorted search: the first row of a key wins.
  MessageRow dup[] = {{4, "first", 0}, {2, "x", 0}, {4, "second", 0}, {MSG_END_KEY, emptyStr, 0}};
  EXPECT_STREQ(getResourceMessage(dup, 4, 4, 0), "first");
  EXPECT_EQ(getResourceMessage(nullptr, 4, 4, 0), emptyStr);
}

TEST(RememberedTranslation, AnsweredOnlyBelowTheKeyRange) {
  char text[] = "a run-time text";
  uint32_t id = 0;
  // Nothing is loaded in this process, so the text comes back as it is.
  EXPECT_EQ(getTranslation(text, &id), text);
  EXPECT_EQ(id, REMEMBERED_TRANSLATION_KEY);
  EXPECT_EQ(getTranslation(text, nullptr), text);

  // The remembered text outlives the caller's buffer.
  text[0] = 'A';
  // A stored pointer to the caller's array would now show the capital A.
  EXPECT_STREQ(getMessage(REMEMBERED_TRANSLATION_KEY), "a run-time text");
  EXPECT_STREQ(getErrorDescription(REMEMBERED_TRANSLATION_KEY), "");  // inside its key range

  // The last real key is 3, below the remembered key, so the bisection answers although no row
  // holds that key.
  MessageRow low[] = {{1, "a", 0}, {2, "b", 0}, {3, "c", 0}, {MSG_END_KEY, emptyStr, 0}};
  EXPECT_STREQ(getResourceMessage(low, 4, REMEMBERED_TRANSLATION_KEY, 1), "a run-time text");
  EXPECT_EQ(getResourceMessage(low, 4, REMEMBERED_TRANSLATION_KEY, 0), emptyStr);  // a scan never
}

TEST(ErrorDescription, ReplacedByAPrivateCopy) {
  const uint32_t code = 0x10001;
  // Copied into a string because the row's text is replaced below and must be restored at the end.
  const std::string original = getErrorDescription(code);
  ASSERT_FALSE(original.empty());

  std::string text = "first replacement";
  setErrorDescription(code, text.c_str());
  // Changes or frees the buffer that was passed in, so the next check passes only if the row has
  // its own copy.
  text = "changed by the caller";
  EXPECT_STREQ(getErrorDescription(code), "first replacement");
  setErrorDescription(code, "second replacement");
  EXPECT_STREQ(getErrorDescription(code), "second replacement");
  setErrorDescription(code, nullptr);
  EXPECT_STREQ(getErrorDescription(code), "second replacement");

  // A code without a row is ignored; no row is added for it.
  setErrorDescription(0x7FFFFFF1, "nobody");
  EXPECT_STREQ(getErrorDescription(0x7FFFFFF1), "");
  setErrorDescription(code, original.c_str());
  EXPECT_EQ(getErrorDescription(code), original);
}

TEST(TimeZones, FiftyOneRowsWhoseOffsetsMatchTheirNames) {
  uint32_t n = 0;
  const TimeZoneRow* rows = getTimeZones(&n);
  EXPECT_EQ(rows, TimeZones);
  EXPECT_EQ(getTimeZones(nullptr), TimeZones);
  ASSERT_EQ(n, 51u);
  EXPECT_STREQ(rows[15].text, "(GMT-03:30) Newfoundland");
  EXPECT_EQ(rows[15].minutes, -210);
  for (uint32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(rows[i].text);
    int minutes = 0;
    int h = 0, m = 0;
    char sign = 0;
    // Three conversions succeed only when sign, hours and minutes are all there. For "(GMT) " the
    // %c takes the bracket and %d then fails on the name, which leaves minutes at 0.
    if (sscanf(rows[i].text, "(GMT%c%d:%d)", &sign, &h, &m) == 3) {
      // The sign applies to the whole sum: -03:30 is -(3 * 60 + 30) = -210, not -180 + 30.
      minutes = (sign == '-' ? -1 : 1) * (h * 60 + m);
    } else {
      EXPECT_EQ(strncmp(rows[i].text, "(GMT) ", 6), 0);
    }
    EXPECT_EQ(rows[i].minutes, minutes);
    if (i > 0) {
      // Equal neighbours are allowed, since several zones can share one offset.
      EXPECT_LE(rows[i - 1].minutes, rows[i].minutes);
    }
  }
}

}  // namespace
