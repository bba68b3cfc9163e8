// SPDX-License-Identifier: GPL-2.0-or-later
// The stored contents of libmirel's large tables: their shape (counts, end
// rows, order), the form of their texts, and the texts that the engine and
// its callers rely on.
//
// The rows are copied before any test runs: the one-time preparation and
// UnLoadTranslator rewrite the tables in place, and other tests of this
// program may run them first.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "mirel/msgtable.h"

namespace {

struct StoredRow {
  uint32_t key;
  bool hasText;
  bool isEmptyStr;  // the shared empty text, not merely an empty one
  std::string text;
  uint32_t owned;
};

struct StoredTable {
  std::string name;
  uint32_t size;  // the exported count
  std::vector<StoredRow> rows;
  uint32_t expectedRows;  // rows before the end row
};

StoredTable Take(const char* name, const MessageRow* table, uint32_t size, uint32_t expectedRows) {
  StoredTable t{name, size, {}, expectedRows};
  for (uint32_t i = 0; i < size; ++i) {
    const MessageRow& r = table[i];
    t.rows.push_back({r.key, r.text != nullptr, r.text == emptyStr,
                      r.text ? std::string(r.text) : std::string(), r.owned});
  }
  return t;
}

const StoredTable kResMessages = Take("ResMessages", ResMessages, ResMessagesSize, 2980);
const StoredTable kActCodes = Take("ActCodes", ActCodes, ActCodesSize, 105);
const StoredTable kGlobalErrors = Take("GlobalErrors", GlobalErrors, GlobalErrorsSize, 443);
const StoredTable kScriptErrors = Take("ScriptErrors", ScriptErrors, ScriptErrorsSize, 71);
const StoredTable kActCodeParams = Take("ActCodeParams", ActCodeParams, ActCodeParamsSize, 74);

// The parameter of the per-table tests; prints as the table's name.
struct TableRef {
  const StoredTable* table;
  friend std::ostream& operator<<(std::ostream& os, const TableRef& r) {
    return os << r.table->name;
  }
};

const TableRef kAll[] = {
    {&kResMessages}, {&kActCodes}, {&kGlobalErrors}, {&kScriptErrors}, {&kActCodeParams}};

const StoredRow* Find(const StoredTable& t, uint32_t key) {
  for (size_t i = 0; i + 1 < t.rows.size(); ++i)
    if (t.rows[i].key == key) return &t.rows[i];
  return nullptr;
}

// A key as people read it: error codes in hex, the other keys in decimal.
std::string KeyText(const StoredTable& t, uint32_t key) {
  char buf[32];
  snprintf(buf, sizeof buf, t.name == "GlobalErrors" ? "0x%X" : "%u", key);
  return buf;
}

// The number of leading 0x07 bytes, which the look-ups skip.
size_t Bells(const std::string& s) {
  const size_t first = s.find_first_not_of('\a');
  return first == std::string::npos ? s.size() : first;
}

std::string Shown(const std::string& s) { return s.substr(Bells(s)); }

// Why a text is not a sound printf format, or empty when it is one. Only
// conversions that a caller can fill safely count: no %n, no stray '%'.
std::string FormatFault(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    size_t j = i + 1;
    if (j < s.size() && s[j] == '%') {
      i = j;
      continue;
    }
    while (j < s.size() && std::strchr("-+ #0", s[j])) ++j;
    if (j < s.size() && s[j] == '*') ++j;
    while (j < s.size() && isdigit(static_cast<unsigned char>(s[j]))) ++j;
    if (j < s.size() && s[j] == '.') {
      ++j;
      if (j < s.size() && s[j] == '*') ++j;
      while (j < s.size() && isdigit(static_cast<unsigned char>(s[j]))) ++j;
    }
    if (s.compare(j, 2, "hh") == 0 || s.compare(j, 2, "ll") == 0)
      j += 2;
    else if (j < s.size() && std::strchr("hljztL", s[j]))
      ++j;
    if (j >= s.size()) return "conversion cut off at the end";
    if (s[j] == 'n') return "%n";
    if (!std::strchr("diouxXeEfFgGaAcsp", s[j]))
      return "bad conversion '" + s.substr(i, j - i + 1) + "'";
    i = j;
  }
  return {};
}

class TableShape : public ::testing::TestWithParam<TableRef> {};

TEST_P(TableShape, CountsAndEndRow) {
  const StoredTable& t = *GetParam().table;
  ASSERT_EQ(t.size, t.rows.size());
  EXPECT_EQ(t.size, t.expectedRows + 1) << t.name << ": the count includes the end row";
  const StoredRow& end = t.rows.back();
  EXPECT_EQ(end.key, MSG_END_KEY);
  EXPECT_TRUE(end.isEmptyStr) << t.name << ": the end row holds the shared emptyStr";
  EXPECT_EQ(end.owned, 0u);
}

TEST_P(TableShape, KeysStrictlyAscending) {
  const StoredTable& t = *GetParam().table;
  for (size_t i = 1; i + 1 < t.rows.size(); ++i)
    EXPECT_LT(t.rows[i - 1].key, t.rows[i].key) << t.name << " row " << i;
  for (size_t i = 0; i + 1 < t.rows.size(); ++i)
    EXPECT_NE(t.rows[i].key, MSG_END_KEY) << t.name << ": end key before the end";
}

TEST_P(TableShape, StoredTextsAreSoundAsciiFormats) {
  const StoredTable& t = *GetParam().table;
  for (const StoredRow& r : t.rows) {
    ASSERT_TRUE(r.hasText) << t.name << " key " << KeyText(t, r.key);
    EXPECT_EQ(r.owned, 0u) << t.name << " key " << KeyText(t, r.key);
    const std::string shown = Shown(r.text);
    for (unsigned char c : shown) {
      EXPECT_TRUE(c == '\n' || c == '\r' || c == '\t' || (c >= 0x20 && c < 0x7F))
          << t.name << " key " << KeyText(t, r.key) << " holds byte " << int(c);
    }
    EXPECT_EQ(FormatFault(r.text), "") << t.name << " key " << KeyText(t, r.key) << ": " << r.text;
  }
}

// Branding placeholders must name a custom string, or they would stay in
// the text for good even when a custom-strings file is loaded.
TEST_P(TableShape, PlaceholdersNameCustomStrings) {
  static const std::set<std::string> kNames = {
      "PRODUCT_NAME", "SHORT_NAME",   "SHORTEST_NAME",    "VENDOR_NAME",
      "BIOS_NAME",    "PHONE_NUMBER", "COPYRIGHT_STRING", "HELP_FILE_NAME",
      "RKEY_NAME",    "HOME_PAGE",    "PRODUCT_PAGE",     "SUPPORT_KNOWLEDGE_BASE",
      "UPDATE_PAGE",  "PIF_DIR_NAME", "LOGS_EMAIL"};
  const StoredTable& t = *GetParam().table;
  for (const StoredRow& r : t.rows) {
    for (size_t open = r.text.find('{'); open != std::string::npos;
         open = r.text.find('{', open + 1)) {
      size_t close = open + 1;
      while (close < r.text.size() &&
             (isupper(static_cast<unsigned char>(r.text[close])) || r.text[close] == '_'))
        ++close;
      if (close == open + 1 || close >= r.text.size() || r.text[close] != '}') continue;
      const std::string name = r.text.substr(open + 1, close - open - 1);
      EXPECT_TRUE(kNames.count(name))
          << t.name << " key " << KeyText(t, r.key) << ": {" << name << "}";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, TableShape, ::testing::ValuesIn(kAll),
                         [](const ::testing::TestParamInfo<TableRef>& info) {
                           return info.param.table->name;
                         });

// Script errors 0 to 70 and action parameters 0 to 73 each have a row.
TEST(TableKeys, ScriptErrorsAndParametersAreNumberedFromZero) {
  for (const StoredTable* t : {&kScriptErrors, &kActCodeParams}) {
    for (uint32_t i = 0; i < t->expectedRows; ++i) EXPECT_EQ(t->rows[i].key, i) << t->name;
  }
}

TEST(TableKeys, ResMessagesCoverOneTo3009ExceptTheGaps) {
  const std::set<uint32_t> gaps = {55,   56,   454,  455,  674,  675,  758,  1109, 1110, 1236,
                                   1237, 1255, 1256, 1298, 1299, 2712, 2713, 2794, 2795, 2825,
                                   2826, 2835, 2836, 2919, 2920, 2994, 2995, 3001, 3002};
  std::set<uint32_t> keys;
  for (size_t i = 0; i + 1 < kResMessages.rows.size(); ++i) keys.insert(kResMessages.rows[i].key);
  for (uint32_t k = 1; k <= 3009; ++k)
    EXPECT_EQ(keys.count(k), gaps.count(k) ? 0u : 1u) << "message " << k;
  EXPECT_EQ(*keys.rbegin(), 3009u);
}

// Exactly fourteen messages, all between 2720 and 2769, are stored empty.
TEST(TableKeys, OnlyFourteenMessagesAreEmpty) {
  int empty = 0;
  for (size_t i = 0; i + 1 < kResMessages.rows.size(); ++i) {
    const StoredRow& r = kResMessages.rows[i];
    if (!r.text.empty()) continue;
    ++empty;
    EXPECT_GE(r.key, 2720u);
    EXPECT_LE(r.key, 2769u);
  }
  EXPECT_EQ(empty, 14);
}

// getTranslation's remembered text answers key 0xFFFFFF only where that key
// lies beyond the table's last key: in ResMessages, not in GlobalErrors.
TEST(TableKeys, RememberedTranslationKeyPlacement) {
  const uint32_t kRemembered = 0xFFFFFF;
  EXPECT_LT(kResMessages.rows[kResMessages.rows.size() - 2].key, kRemembered);
  EXPECT_LT(kGlobalErrors.rows.front().key, kRemembered);
  EXPECT_GT(kGlobalErrors.rows[kGlobalErrors.rows.size() - 2].key, kRemembered);
  EXPECT_EQ(Find(kGlobalErrors, kRemembered), nullptr);
}

TEST(TableTexts, ScriptErrorsEndInALineFeed) {
  for (size_t i = 0; i + 1 < kScriptErrors.rows.size(); ++i) {
    const std::string& s = kScriptErrors.rows[i].text;
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back(), '\n') << "script error " << kScriptErrors.rows[i].key;
  }
}

// The rows stored behind 0x07 bytes, with their number; every other row of
// these tables begins with its text.
TEST(TableTexts, BellBytesExactlyWhereStored) {
  const std::map<uint32_t, size_t> errorBells = {{0x10022, 2},    {0x11110, 3},    {0xE0000019, 1},
                                                 {0xE000001D, 1}, {0xE0000109, 2}, {0xE000010C, 1},
                                                 {0xE000010D, 2}, {0xE000010E, 3}, {0xE0000114, 2}};
  const std::map<uint32_t, size_t> actionBells = {
      {1, 2},   {9, 3},   {11, 3},  {130, 2}, {145, 3}, {152, 3}, {178, 2}, {182, 1}, {327, 1},
      {332, 2}, {341, 1}, {515, 3}, {516, 4}, {769, 1}, {770, 1}, {771, 1}, {773, 1}};
  const std::map<uint32_t, size_t> none;
  const std::pair<const StoredTable*, const std::map<uint32_t, size_t>*> cases[] = {
      {&kGlobalErrors, &errorBells},
      {&kActCodes, &actionBells},
      {&kResMessages, &none},
      {&kScriptErrors, &none},
      {&kActCodeParams, &none}};
  for (const auto& [table, bells] : cases) {
    for (size_t i = 0; i + 1 < table->rows.size(); ++i) {
      const StoredRow& r = table->rows[i];
      const auto it = bells->find(r.key);
      EXPECT_EQ(Bells(r.text), it == bells->end() ? 0u : it->second)
          << table->name << " key " << KeyText(*table, r.key);
    }
  }
}

struct Quoted {
  const StoredTable* table;
  uint32_t key;
  const char* stored;  // with its 0x07 bytes
};

// Texts whose exact form matters to a caller or to the documented look-ups: the
// look-up edge cases, formats whose arguments callers fill, texts with
// trailing blanks, quotes, backslashes or CR LF, and deliberate misspellings.
TEST(TableTexts, QuotedTextsAreStoredExactly) {
  const Quoted cases[] = {
      {&kResMessages, 1,
       "This is the extended partition! All logical partitions inside it will be deleted!"},
      {&kResMessages, 100, "All operations have been finished"},
      {&kResMessages, 1000, "Operation was interrupted by user"},
      {&kResMessages, 2816,
       "{PRODUCT_NAME} is already running in other user session. Please close the first copy of "
       "the program before launching it again."},
      {&kResMessages, 57, "{PRODUCT_NAME}"},
      {&kResMessages, 62, "{BIOS_NAME}"},
      {&kResMessages, 1306, "{VENDOR_NAME} {PRODUCT_NAME}"},
      {&kResMessages, 45,
       "Raw processing is needed for Volume %u on Disk %u (Partition ID - 0x%X).\nDo you want to "
       "process this volume?"},
      {&kResMessages, 679, "%.*s"},
      {&kResMessages, 681,
       "Session closing (it may take about a minute)...                           "},
      {&kResMessages, 711, "Quick media erasing  (it may take about a minute)..."},
      {&kResMessages, 736, "Registry error: %#x. Please see logs for more information."},
      {&kResMessages, 772,
       "// This file was automatically generated by {VENDOR_NAME} script generator\r\n// Use "
       "{VENDOR_NAME} Script Interpretator to run this file\r\n// Time of creation: %s\r\n"},
      {&kResMessages, 849, "Quick data moving ...\n"},
      {&kResMessages, 1024, "Writing mask \"%s\"..."},
      {&kResMessages, 1029, "Rearranging the archive %s.. "},
      {&kResMessages, 1040, "Error: missing %s file \"%s\" ..."},
      {&kResMessages, 1061, "Bad block 0x%llx sectors: [0x%llx - 0x%llx)"},
      {&kResMessages, 1077,
       "%s partition found at offset 0x%llx but could not be undeleted (0x%x)."},
      {&kResMessages, 1104, "    Total deduplication blocks processed = %llu"},
      {&kResMessages, 1105, "    Total deduplication blocks backuped  = %llu"},
      {&kResMessages, 1107, "    Total deduplication blocks added     = %llu"},
      {&kResMessages, 1108, "    Total deduplication blocks saved     = %llu"},
      {&kResMessages, 1969, "Mac OS X HFS (HFS+) partition"},
      {&kResMessages, 2922, "VMware ESX"},
      {&kResMessages, 2981, "CDROM"},
      {&kGlobalErrors, 0x0, "Successful operation"},
      {&kGlobalErrors, 0x10093, "Invalid operation code"},
      {&kGlobalErrors, 0x10091, "Aborted by user"},
      {&kGlobalErrors, 0x1001A, "Not enough memory"},
      {&kGlobalErrors, 0x1100A, "Bad parameter of function"},
      {&kGlobalErrors, 0x10022, "\a\aInternal error"},
      {&kGlobalErrors, 0x11110, "\a\a\a"},
      {&kGlobalErrors, 0x11200, ""},
      {&kGlobalErrors, 0xE000010C, "\aFailed to proceed with hash calculation"},
      {&kGlobalErrors, 0xE000010D, "\a\aFailed to proceed with hash calculation"},
      {&kGlobalErrors, 0xE0000114, "\a\aOperation success"},
      {&kGlobalErrors, 0x11142,
       "A name cannot contain any of the following characters: \\ / : * ? \" < > |"},
      {&kGlobalErrors, 0x12001, "No \"restart.log\" found"},
      {&kGlobalErrors, 0x1001F,
       "Root directory is too small -  can't save all the root entries or root entries < 16"},
      {&kGlobalErrors, 0x20002D, " "},
      {&kActCodes, 1, "\a\aDisk copy"},
      {&kActCodes, 181, "Check file system"},
      {&kActCodes, 327, "\aCheck file system integrity"},
      {&kActCodes, 516, "\a\a\a\aFormat partition"},
      {&kActCodes, 544, "Redistribute partitions"},
      {&kActCodes, 872, "Create virtual drives archive bootable test"},
      {&kActCodeParams, 1, "operaton target"},
      {&kActCodeParams, 73, "items count"},
      {&kScriptErrors, 20,
       "Expected one of these: \"==\")}, \"!=\" or \"<>\". Presents: \"%s\".\n"},
      {&kScriptErrors, 63,
       "Erase verify accuracy should be in range 0%% - 100%%. Given value is changed to %d%%.\n"},
  };
  for (const Quoted& q : cases) {
    const StoredRow* r = Find(*q.table, q.key);
    ASSERT_NE(r, nullptr) << q.table->name << " key " << KeyText(*q.table, q.key);
    EXPECT_EQ(r->text, q.stored) << q.table->name << " key " << KeyText(*q.table, q.key);
  }
}

// Keys without a row: the look-ups answer them with the empty text.
TEST(TableTexts, UnlistedKeysHaveNoRow) {
  EXPECT_EQ(Find(kResMessages, 55), nullptr);
  EXPECT_EQ(Find(kGlobalErrors, 0x10046), nullptr);
  EXPECT_EQ(Find(kActCodes, 2), nullptr);
  EXPECT_EQ(Find(kActCodes, 386), nullptr);
}

// The texts name no third-party product where the engine only detects its
// traces on a disk: message 32 (foreign boot code in the MBR) and error
// 0x1002A (a disk overlay) say what was found in neutral words.
TEST(TableTexts, DetectedForeignSoftwareIsNamedNeutrally) {
  const StoredRow* bootCode = Find(kResMessages, 32);
  ASSERT_NE(bootCode, nullptr);
  EXPECT_EQ(bootCode->text,
            "MBR contains boot code of another boot manager. \nDuring MBR update it will be "
            "deleted. \nDo you want to perform the operation?");
  const StoredRow* overlay = Find(kGlobalErrors, 0x1002A);
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->text,
            "Boot Manager or a disk overlay program is present. Can not install Boot Manager Lite");
  for (const TableRef& ref : kAll) {
    for (const StoredRow& r : ref.table->rows) {
      EXPECT_EQ(r.text.find("System Commander"), std::string::npos) << ref.table->name;
      EXPECT_EQ(r.text.find("EZ-Drive"), std::string::npos) << ref.table->name;
    }
  }
}

// Every message that a caller shows, asks, logs or uses as a name has a
// text: an empty one would reach the user as a blank question or line.
TEST(TableTexts, EveryMessageACallerUsesHasAText) {
  const std::pair<uint32_t, uint32_t> used[] = {
      {1, 1},       {4, 4},       {27, 33},     {38, 53},     {57, 57},     {59, 59},
      {61, 62},     {100, 100},   {162, 162},   {193, 193},   {271, 271},   {350, 359},
      {361, 364},   {431, 431},   {437, 439},   {679, 684},   {686, 686},   {688, 707},
      {709, 713},   {715, 724},   {729, 733},   {736, 736},   {738, 740},   {744, 757},
      {759, 759},   {761, 775},   {785, 785},   {849, 849},   {861, 861},   {865, 865},
      {868, 869},   {872, 872},   {882, 882},   {938, 940},   {995, 995},   {997, 998},
      {1000, 1030}, {1035, 1036}, {1040, 1040}, {1046, 1046}, {1048, 1048}, {1050, 1050},
      {1055, 1057}, {1060, 1063}, {1065, 1067}, {1069, 1072}, {1075, 1077}, {1080, 1097},
      {1099, 1102}, {1104, 1108}, {1257, 1257}, {1259, 1261}, {1292, 1293}, {1297, 1297},
      {1306, 1306}, {1964, 1978}, {2816, 2816}, {2921, 2930}, {2947, 2958}, {2960, 2962},
      {2964, 2966}, {2968, 2970}, {2972, 2989}, {2992, 2992}};
  for (const auto& [first, last] : used) {
    for (uint32_t key = first; key <= last; ++key) {
      const StoredRow* r = Find(kResMessages, key);
      ASSERT_NE(r, nullptr) << "message " << key;
      EXPECT_FALSE(Shown(r->text).empty()) << "message " << key;
    }
  }
}

}  // namespace
