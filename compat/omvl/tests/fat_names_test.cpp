// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compat/omvl/src/fat/fat_names.h"
#include "compat/omvl/src/fat/fat_time.h"
#include "compat/omvl/tests/testutil.h"

namespace fat_names_test {

using namespace omvl::fat;

namespace {

// A string that fails to convert is reported by the EXPECT, but the caller still gets whatever `u`
// holds, so pass only valid UTF-8 here.
std::u16string U(const std::string& utf8) {
  std::u16string u;
  EXPECT_TRUE(Utf8ToUtf16(utf8, &u)) << utf8;
  return u;
}

// The length is given outright because an on-disk short name has no terminator; its padding blanks
// stay in the result and count in comparisons.
std::string Raw(const uint8_t raw[11]) {
  return std::string(reinterpret_cast<const char*>(raw), 11);
}

}  // namespace

TEST(FatNames, Cp437MatchesPythonCodec) {
  std::string out;
  ASSERT_EQ(omvltest::Run("python3 -c \"import sys; sys.stdout.write(' '.join('%04X' % ord(c) for "
                          "c in bytes(range(128,256)).decode('cp437')))\"",
                          &out),
            0)
      << out;
  std::string mine;
  for (int b = 128; b < 256; ++b) {
    char buf[8];
    // The blank goes before each code except the first, matching Python's `' '.join`, so the two
    // lists can be compared as whole strings.
    std::snprintf(buf, sizeof buf, "%s%04X", b == 128 ? "" : " ",
                  unsigned(Cp437ToUnicode(uint8_t(b))));
    mine += buf;
    // The way back must give the same byte, which holds only while no two of the upper 128 bytes
    // share a character.
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(uint8_t(b))), b);
  }
  EXPECT_EQ(mine, out);
}

TEST(FatNames, Utf8RoundTripAndRejects) {
  const std::string good[] = {"plain", "Ünïcødé", "日本語.txt", "emoji \xF0\x9F\x98\x80 x"};
  for (const auto& s : good) {
    std::u16string u;
    ASSERT_TRUE(Utf8ToUtf16(s, &u)) << s;
    std::string back;
    ASSERT_TRUE(Utf16ToUtf8(u, &back));
    EXPECT_EQ(back, s);
  }
  EXPECT_EQ(U("\xF0\x9F\x98\x80").size(), 2u);  // a surrogate pair
  // In order: a lead byte with nothing after it, an overlong form of '/', an encoded surrogate
  // (U+D800), a value past U+10FFFF, and a byte that UTF-8 never uses.
  const std::string bad[] = {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xFFz"};
  for (const auto& s : bad) {
    std::u16string u;
    EXPECT_FALSE(Utf8ToUtf16(s, &u)) << s;
  }
  std::string out;
  // Half of a surrogate pair names no character, so it has no UTF-8 form.
  EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)), &out));
}

TEST(FatNames, CaseInsensitiveCompare) {
  EXPECT_TRUE(NamesEqual(U("ReadMe.TXT"), U("readme.txt")));
  EXPECT_TRUE(NamesEqual(U("ÉTÉ"), U("été")));
  EXPECT_TRUE(NamesEqual(U("ПРИВЕТ"), U("привет")));
  EXPECT_TRUE(NamesEqual(U("ΑΒΓ"), U("αβγ")));
  EXPECT_FALSE(NamesEqual(U("a"), U("b")));
  EXPECT_FALSE(NamesEqual(U("ab"), U("abc")));
}

TEST(FatNames, ValidLongNames) {
  const char* ok[] = {"a", "name with spaces", "many.dots.in.name", ".hidden", "x+y,z;=[]"};
  for (const char* s : ok) EXPECT_TRUE(ValidLongName(U(s))) << s;
  const char* bad[] = {"",    ".",   "..",   "trailing.", "trailing ", "a/b", "a\\b",     "a:b",
                       "a*b", "a?b", "a\"b", "a<b",       "a>b",       "a|b", "tab\there"};
  for (const char* s : bad) EXPECT_FALSE(ValidLongName(U(s))) << s;
  // The limit counts UTF-16 units: 255 pass and 256 do not.
  EXPECT_TRUE(ValidLongName(std::u16string(255, u'x')));
  EXPECT_FALSE(ValidLongName(std::u16string(256, u'x')));
}

TEST(FatNames, ShortNamePlans) {
  // `raw` is the name without its dot, eight bytes of base and three of extension, before a
  // numeric tail is put in. In `ntCase`, 0x08 marks a lower-case base and 0x10 a lower-case
  // extension. Mixed case within one part fits neither flag, so "ReadMe.txt" needs a long name,
  // yet no tail, as nothing but case is lost. Dropped, replaced or cut characters call for both:
  // "archive.tar.gz" splits at its last dot, and "archivetar" is cut to ARCHIVET.
  struct Case {
    const char* name;
    const char* raw;  // 11 bytes
    bool longName, tail;
    uint8_t ntCase;
  } cases[] = {
      {"README.TXT", "README  TXT", false, false, 0},
      {"readme.txt", "README  TXT", false, false, 0x18},
      {"readme.TXT", "README  TXT", false, false, 0x08},
      {"README.txt", "README  TXT", false, false, 0x10},
      {"ReadMe.txt", "README  TXT", true, false, 0},
      {"Makefile", "MAKEFILE   ", true, false, 0},
      {"12345678.123", "12345678123", false, false, 0},
      {"long file name.text", "LONGFILETEX", true, true, 0},
      {"a+b.c", "A_B     C  ", true, true, 0},
      {".bashrc", "BASHRC     ", true, true, 0},
      {"café.txt", "CAF_    TXT", true, true, 0},
      {"archive.tar.gz", "ARCHIVETGZ ", true, true, 0},
      {"x.abcd", "X       ABC", true, true, 0},
  };
  for (const Case& c : cases) {
    ShortNamePlan p = PlanShortName(U(c.name));
    EXPECT_EQ(Raw(p.raw), c.raw) << c.name;
    EXPECT_EQ(p.needLongName, c.longName) << c.name;
    EXPECT_EQ(p.needTail, c.tail) << c.name;
    EXPECT_EQ(p.ntCase, c.ntCase) << c.name;
  }
}

TEST(FatNames, NumericTails) {
  const uint8_t basis[11] = {'L', 'O', 'N', 'G', 'F', 'I', 'L', 'E', 'T', 'E', 'X'};
  uint8_t out[11];
  ASSERT_TRUE(ApplyNumericTail(basis, 1, out));
  // The tail takes its room from the eight base bytes: "~1" leaves six of them, while "~12345"
  // below leaves two. The extension is untouched.
  EXPECT_EQ(Raw(out), "LONGFI~1TEX");
  ASSERT_TRUE(ApplyNumericTail(basis, 12345, out));
  EXPECT_EQ(Raw(out), "LO~12345TEX");
  const uint8_t small[11] = {'A', 'B', ' ', ' ', ' ', ' ', ' ', ' ', 'C', ' ', ' '};
  ASSERT_TRUE(ApplyNumericTail(small, 7, out));
  // A short base is followed by its tail at once, with the padding after it.
  EXPECT_EQ(Raw(out), "AB~7    C  ");
  EXPECT_FALSE(ApplyNumericTail(basis, 0, out));
  // Seven digits and the '~' would fill all eight bytes and leave none of the base.
  EXPECT_FALSE(ApplyNumericTail(basis, 1000000, out));
}

TEST(FatNames, ShortNameDisplayAndChecksum) {
  const uint8_t raw[11] = {'R', 'E', 'A', 'D', 'M', 'E', ' ', ' ', 'T', 'X', 'T'};
  EXPECT_EQ(ShortNameToUnicode(raw, 0), u"README.TXT");
  EXPECT_EQ(ShortNameToUnicode(raw, 0x08), u"readme.TXT");
  EXPECT_EQ(ShortNameToUnicode(raw, 0x18), u"readme.txt");
  const uint8_t kanji[11] = {0x05, 'B', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  // A first byte of 0x05 stands for 0xE5, because 0xE5 itself in that place marks a deleted entry.
  EXPECT_EQ(ShortNameToUnicode(kanji, 0)[0], Cp437ToUnicode(0xE5));
  // The checksum rotates right and adds, byte by byte.
  uint8_t sum = 0;
  // Worked out here apart from LfnChecksum: 'R' gives 0x52, then 'E' gives 0x29 + 0x45 = 0x6E. The
  // cast drops any carry past eight bits.
  for (uint8_t b : raw) sum = uint8_t(((sum & 1) ? 0x80 : 0) + (sum >> 1) + b);
  EXPECT_EQ(LfnChecksum(raw), sum);
}

TEST(FatNames, Labels) {
  uint8_t raw[11];
  ASSERT_TRUE(MakeLabel("efi boot", raw));
  EXPECT_EQ(Raw(raw), "EFI BOOT   ");
  EXPECT_EQ(LabelText(raw), "EFI BOOT");
  EXPECT_FALSE(MakeLabel("Données", raw)) << "labels keep to ASCII";
  // Reading is wider than writing: byte 0x90 is decoded as code page 437's É, though MakeLabel
  // refuses that letter.
  const uint8_t oem[11] = {'D', 'O', 'N', 'N', 0x90, 'E', 'S', ' ', ' ', ' ', ' '};
  EXPECT_EQ(LabelText(oem), "DONNÉES");
  EXPECT_FALSE(MakeLabel("twelve chars", raw));
  EXPECT_FALSE(MakeLabel("a.b", raw));
  EXPECT_FALSE(MakeLabel("日本", raw));
  ASSERT_TRUE(MakeLabel("", raw));
  EXPECT_EQ(LabelText(raw), "");
  // "NO NAME" is what FAT stores for a volume without a label, so it reads as none.
  const uint8_t noName[11] = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};
  EXPECT_EQ(LabelText(noName), "");
}

TEST(FatTime, StampsAgainstDate) {
  // 2024-02-29 13:45:59.37 UTC, from the system's own calendar.
  std::string out;
  ASSERT_EQ(omvltest::Run("date -u -d '2024-02-29 13:45:59' +%s", &out), 0);
  uint64_t epoch = std::stoull(out);
  // Ticks are 100 ns counted from 1601; the constant is the seconds from there to 1970, and
  // 3700000 ticks are the 0.37 s.
  uint64_t ticks = (epoch + 11644473600ull) * 10000000ull + 3700000;
  FatStamp st = ToFatStamp(ticks);
  EXPECT_EQ(st.date, ((2024 - 1980) << 9) | (2 << 5) | 29);
  EXPECT_EQ(st.time, (13 << 11) | (45 << 5) | 29);
  // The time field counts in steps of two seconds, so 59 s is stored as 29 (58 s). The second left
  // over goes here with the fraction, in hundredths: 100 + 37 = 137.
  EXPECT_EQ(st.tenths, 137);
  // The round trip is exact only because 0.37 s is a whole number of hundredths; finer ticks have
  // no place in the stamp.
  EXPECT_EQ(FromFatStamp(st.date, st.time, st.tenths), ticks);
  // Out of range: clamped to the ends of what FAT holds.
  FatStamp lo = ToFatStamp(0);
  // The year is stored as an offset from 1980, so the ends are 1980-01-01 and, with 127,
  // 2107-12-31.
  EXPECT_EQ(lo.date, (0 << 9) | (1 << 5) | 1);
  EXPECT_EQ(lo.time, 0);
  FatStamp hi = ToFatStamp(~0ull);
  EXPECT_EQ(hi.date, (127 << 9) | (12 << 5) | 31);
  // Month and day count from 1, so an all-zero date is no date and gives 0 ticks.
  EXPECT_EQ(FromFatStamp(0, 0, 0), 0u);
  EXPECT_EQ(FromFatStamp((1 << 5) | 0, 0, 0), 0u) << "day 0 is invalid";
}

}  // namespace fat_names_test
