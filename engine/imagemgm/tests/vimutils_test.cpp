// SPDX-License-Identifier: GPL-2.0-or-later
// The library's text, number, Unicode, path and identifier routines, case
// by case, including the ones every format relies on when it resolves an
// extent or parent reference.
#include "engine/imagemgm/src/base/vimutils.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace VIM;

// Returns just the characters that num2str counts in its result. The buffer is filled with '#'
// first, so a count larger than what was written shows up as '#' in the comparison, and no
// terminator is assumed. The capacity is the caller's figure, not the buffer's 64 bytes, so tight
// limits can be tried.
std::string Num(uint64_t value, uint32_t capacity, uint32_t width, uint8_t radix, bool upper,
                uint32_t* result) {
  char buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  *result = num2str(value, buffer, capacity, width, radix, upper);
  return std::string(buffer, *result);
}

TEST(VimNumbers, Num2StrTable) {
  // The capacity counts digits only. The largest 64-bit value has 22 octal digits (one 1, then 21
  // sevens, as 64 = 21 * 3 + 1) and fits a capacity of exactly 22. The width is a minimum filled
  // with zeros: 7 at width 3 gives "007".
  struct Case {
    uint64_t value;
    uint32_t capacity, width;
    uint8_t radix;
    bool upper;
    const char* text;
  } cases[] = {
      {0, 8, 4, 16, false, "0000"},
      {255, 8, 0, 16, true, "FF"},
      {255, 8, 0, 16, false, "ff"},
      {255, 1, 0, 10, false, ""},  // does not fit: nothing written
      {0xFFFFFFFFFFFFFFFFull, 22, 0, 8, false, "1777777777777777777777"},
      {18446744073709551615ull, 20, 0, 10, false, "18446744073709551615"},
      {42, 8, 0, 7, false, "0"},  // unknown radix: the single digit 0
      {7, 8, 3, 10, false, "007"},
  };
  for (const Case& c : cases) {
    uint32_t n = 0;
    EXPECT_EQ(Num(c.value, c.capacity, c.width, c.radix, c.upper, &n), c.text) << c.value;
    EXPECT_EQ(n, std::strlen(c.text));
  }
  // Num cannot show whether a refused call touched the buffer, so this one looks at it directly:
  // three digits into a capacity of 1 must not leave even the first digit behind.
  char untouched[2] = {'x', 'y'};
  EXPECT_EQ(num2str(255, untouched, 1, 0, 10, false), 0u);
  EXPECT_EQ(untouched[0], 'x');
  EXPECT_EQ(num2str(1, nullptr, 8, 0, 10, false), 0u);
}

TEST(VimNumbers, Str2NumTable) {
  // The width is the size of the target in bytes, so 1 allows up to 255 and 4 up to 4294967295. A
  // number past that is refused whole, not cut: octal "377" is 3 * 64 + 7 * 8 + 7 = 255 and
  // passes, "400" is 256 and consumes nothing. A foreign character merely ends the number: "12ab"
  // gives 12 with 2 consumed.
  struct Case {
    const char* text;
    uint32_t maxChars;
    uint8_t radix, width;
    uint32_t consumed;
    uint64_t value;
  } cases[] = {
      {"256", 10, 10, 1, 0, 0},  // past the width
      {"255", 10, 10, 1, 3, 255},
      {"12ab", 10, 10, 4, 2, 12},
      {"ffff", 10, 16, 1, 0, 0},  // too many digits for one byte
      {"ff", 10, 16, 1, 2, 255},
      {"-1", 10, 10, 4, 0, 0},  // no sign
      {"1234", 2, 10, 4, 2, 12},
      {"4294967295", 20, 10, 4, 10, 4294967295u},
      {"4294967296", 20, 10, 4, 0, 0},
      {"18446744073709551615", 30, 10, 8, 20, 18446744073709551615ull},
      {"18446744073709551616", 30, 10, 8, 0, 0},
      {"377", 5, 8, 1, 3, 255},
      {"400", 5, 8, 1, 0, 0},
      {"12", 5, 10, 3, 0, 0},  // width 3 is no width for radix 10
      {"12", 5, 2, 4, 0, 0},   // unknown radix
      {" 1", 5, 10, 4, 0, 0},  // no blanks skipped
      {"DeadBeef", 8, 16, 4, 8, 0xDEADBEEF},
  };
  for (const Case& c : cases) {
    // The 99 proves that a refusal still writes the output: rows with 0 consumed expect 0 here,
    // not the old value.
    uint64_t value = 99;
    EXPECT_EQ(str2num(c.text, c.maxChars, &value, c.radix, c.width), c.consumed) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  // The output pointer may be null; the characters are still checked and counted.
  EXPECT_EQ(str2num("7", 1, nullptr, 10, 1), 1u);
}

// These comparisons return true for equal, the reverse of the C functions' 0. Null equals only
// null, not the empty string.
TEST(VimStrings, NullsAndComparisons) {
  EXPECT_FALSE(safe_strcmp(nullptr, ""));
  EXPECT_TRUE(safe_strcmp(nullptr, nullptr));
  EXPECT_TRUE(safe_strcmp("a", "a"));
  EXPECT_FALSE(safe_strcmp("a", "A"));
  EXPECT_TRUE(safe_strncmp("abc", "abcd", 3));
  EXPECT_FALSE(safe_strncmp("abc", "abcd", 4));
  EXPECT_TRUE(safe_strncmp("ab", "ab", 10));
  EXPECT_EQ(safe_strlen(nullptr), 0u);
  EXPECT_TRUE(safe_memchk(nullptr, 1, 4));
  EXPECT_TRUE(is_ascii(nullptr));
  EXPECT_FALSE(is_ascii("\xC3\xA9"));
  const char* s = "a/b/c";
  EXPECT_EQ(safe_strchr(s, '/'), s + 1);
  EXPECT_EQ(safe_strrchr(s, '/'), s + 3);
  // Differs from strchr, which would return a pointer to the terminator.
  EXPECT_EQ(safe_strchr(s, '\0'), nullptr);
  // The array's own terminator at index 7 ends the string read back below, since the copy of two
  // characters adds none.
  char out[8] = "xxxxxxx";
  safe_strncpy(out, "abc", 2);
  EXPECT_EQ(std::string(out), "abxxxxx");  // no terminator written
  const char16_t w[] = u"abc";
  EXPECT_EQ(safe_wcslen(w), 3u);
}

TEST(VimUnicode, Conversions) {
  // A length of 0 means up to the terminator, and a null output only measures. The last argument
  // chooses the byte order of the UTF-16 side: true for little-endian, false for big-endian.
  char16_t units[4] = {};
  EXPECT_EQ(utf82utf16("\xC3\xA9", 0, units, 4, false), 1u);  // e with acute accent
  const auto* b = reinterpret_cast<const uint8_t*>(units);
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(b[1], 0xE9);
  // 0x1F600 - 0x10000 = 0xF600. Its upper ten bits, 0x3D, make 0xD83D and its lower ten, 0x200,
  // make 0xDE00.
  EXPECT_EQ(utf82utf16("\xF0\x9F\x98\x80", 0, units, 4, true), 2u);  // U+1F600
  EXPECT_EQ(units[0], 0xD83D);
  EXPECT_EQ(units[1], 0xDE00);
  EXPECT_EQ(utf82utf16("\xF0\x9F\x98\x80", 0, units, 1, true), 0u);  // a pair does not fit
  EXPECT_EQ(utf82utf16("a\xC3", 0, nullptr, 0, true), 1u);           // terminator inside a sequence
  EXPECT_EQ(utf82utf16("abc", 2, nullptr, 0, true), 2u);

  char bytes[8] = {};
  // A low surrogate on its own still yields three bytes, whereas a high surrogate with nothing
  // after it, as in cut below, yields none.
  const char16_t lone[] = {0xDC00, 0};
  EXPECT_EQ(utf162utf8(lone, 0, bytes, 8, true), 3u);
  const char16_t pair[] = {0xD83D, 0xDE00, 0};
  EXPECT_EQ(utf162utf8(pair, 0, bytes, 8, true), 4u);
  EXPECT_EQ(std::string(bytes, 4), "\xF0\x9F\x98\x80");
  const char16_t cut[] = {0xD83D, 0};
  EXPECT_EQ(utf162utf8(cut, 0, bytes, 8, true), 0u);
}

TEST(VimPaths, ParsePath) {
  // Both slashes separate folders, and a dot in a folder name does not start an extension. A
  // missing extension is an empty string, never null, since EXPECT_STREQ tells the two apart.
  struct Case {
    const char* path;
    const char* name;
    const char* extension;
  } cases[] = {
      {"dir/disk.vmdk", "disk.vmdk", "vmdk"}, {"dir/disk", "disk", ""},
      {".profile", ".profile", "profile"},    {"a.b/c", "c", ""},
      {"C:\\vm\\x.vmdk", "x.vmdk", "vmdk"},
  };
  for (const Case& c : cases) {
    const char* name = nullptr;
    const char* ext = nullptr;
    parse_path(c.path, &name, &ext);
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(ext, c.extension) << c.path;
  }
}

// Calls twice, as the library's callers can: a null buffer measures, then a buffer of exactly that
// length is filled. Both calls must return the same count, which excludes a terminator.
std::string Rel2Full(const char* rel, const char* base, bool keep, char sep) {
  const uint32_t n = relpath2full(rel, base, nullptr, 0, keep, sep);
  std::string out(n, '?');
  EXPECT_EQ(relpath2full(rel, base, out.data(), n, keep, sep), n);
  return out;
}

std::string Full2Rel(const char* full, const char* base, bool keep, char sep) {
  const uint32_t n = fullpath2rel(full, base, nullptr, 0, keep, sep);
  std::string out(n, '?');
  EXPECT_EQ(fullpath2rel(full, base, out.data(), n, keep, sep), n);
  return out;
}

TEST(VimPaths, RelativeToFull) {
  // The base names a file, so its last part is dropped before joining. In the last row
  // "/a/y/z/g.vmdk" becomes /a/y/z, two ".." climb to /a, and x/f.vmdk is added with the separator
  // asked for. Where the base has no folder to climb out of, the ".." stays.
  struct Case {
    const char* rel;
    const char* base;
    const char* full;
  } cases[] = {
      {"disk-s001.vmdk", "/vm/a/disk.vmdk", "/vm/a/disk-s001.vmdk"},
      {"../b/p.vmdk", "/vm/a/disk.vmdk", "/vm/b/p.vmdk"},
      {"../x", "disk.vmdk", "../x"},
      {"C:\\x.vmdk", "/a/b.vmdk", "C:\\x.vmdk"},  // absolute, kept as it stands
      {"./x", "/a/b", "/a/x"},
      {"/x.vmdk", "/a/b/c/d.vmdk", "/a/b/x.vmdk"},  // one leading separator: not absolute
      {"..\\..\\x\\f.vmdk", "/a/y/z/g.vmdk", "/a/x/f.vmdk"},
  };
  for (const Case& c : cases) EXPECT_EQ(Rel2Full(c.rel, c.base, true, '/'), c.full) << c.rel;
  EXPECT_EQ(Rel2Full("x.vmdk", "/vm/d.vmdk", true, '\\'), "\\vm\\x.vmdk");
  // Unlike num2str, this one fills what room there is: "/v/abcdef" is cut to four characters, and
  // the result is the count written, not the length needed.
  char small[4];
  EXPECT_EQ(relpath2full("abcdef", "/v/d", small, 4, true, '/'), 4u);  // cut at the capacity
  EXPECT_EQ(std::string(small, 4), "/v/a");
  EXPECT_EQ(relpath2full(nullptr, "/a", nullptr, 0, true, '/'), 0u);
}

TEST(VimPaths, FullToRelative) {
  // The common /a is dropped, and each folder left in the base, y and z, costs one "..". Paths on
  // different drives share nothing, so the full path comes back.
  EXPECT_EQ(Full2Rel("/a/x/f.vmdk", "/a/y/z/g.vmdk", true, '\\'), "..\\..\\x\\f.vmdk");
  EXPECT_EQ(Full2Rel("/vm/disk-flat.vmdk", "/vm/disk.vmdk", true, '\\'), "disk-flat.vmdk");
  EXPECT_EQ(Full2Rel("D:\\x\\f.vmdk", "C:\\y\\g.vmdk", true, '\\'), "D:\\x\\f.vmdk");
  // Measured and written lengths agree.
  const uint32_t n = fullpath2rel("/p/q/r.vmdk", "/p/s/t.vmdk", nullptr, 0, true, '/');
  char out[64];
  EXPECT_EQ(fullpath2rel("/p/q/r.vmdk", "/p/s/t.vmdk", out, sizeof out, true, '/'), n);
  EXPECT_EQ(std::string(out, n), "../q/r.vmdk");
}

TEST(VimIds, GuidTextRoundTripAndIdentifiers) {
  _GUID g{};
  g.Data1 = 0x01234567;
  g.Data2 = 0x89AB;
  g.Data3 = 0xCDEF;
  const uint8_t tail[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  std::memcpy(g.Data4, tail, 8);
  char text[37] = {};
  // Data1 to Data3 are printed as numbers and Data4 byte by byte, so the text does not depend on
  // the host's byte order. The count of 36 leaves the 37th byte for the terminator.
  EXPECT_EQ(uuid2str(&g, text), 36u);
  EXPECT_STREQ(text, "01234567-89ab-cdef-fedc-ba9876543210");
  _GUID back{};
  EXPECT_TRUE(str2uuid(text, &back));
  EXPECT_EQ(std::memcmp(&back, &g, sizeof g), 0);
  EXPECT_FALSE(str2uuid("0123456789abcdeffedcba9876543210", &back));  // no dashes
  EXPECT_TRUE(str2uuid("1-2-3-405-6789abcdef01", &back));             // short fields
  EXPECT_EQ(static_cast<uint32_t>(back.Data1), 1u);

  uint8_t id[16];
  uuid2id(&g, id, false);  // RFC 4122 order
  EXPECT_EQ(id[0], 0x01);
  EXPECT_EQ(id[3], 0x67);
  _GUID again{};
  id2uuid(id, &again, false);
  EXPECT_EQ(std::memcmp(&again, &g, sizeof g), 0);
  // The little-endian layout reverses the bytes within Data1, so its lowest byte, 0x67, comes
  // first.
  uuid2id(&g, id, true);
  EXPECT_EQ(id[0], 0x67);

  // A new identifier is a version-4 GUID in the layout asked for: its
  // version nibble lies in the first byte of Data3 when the fields are
  // big-endian, in the second when they are little-endian.
  uint8_t big[16], little[16];
  ASSERT_TRUE(new_id(big, false));
  ASSERT_TRUE(new_id(little, true));
  EXPECT_EQ(big[6] >> 4, 4);
  EXPECT_EQ(little[7] >> 4, 4);
  // The top two bits of byte 8 are the variant, binary 10. Data4 is a plain byte array, so they
  // sit in the same place in both layouts.
  EXPECT_EQ(big[8] >> 6, 2);
  EXPECT_EQ(little[8] >> 6, 2);
  EXPECT_NE(std::memcmp(big, little, 16), 0);
}

TEST(VimByteOrder, LittleAndBigEndian) {
  uint32_t stored = 0;
  const uint8_t big[4] = {0x12, 0x34, 0x56, 0x78};
  // Copying the bytes in gives the value as a host would load it from a file, so the expected
  // number holds for either host byte order.
  std::memcpy(&stored, big, 4);
  EXPECT_EQ(BED(stored), 0x12345678u);
  std::memcpy(&stored, "\x78\x56\x34\x12", 4);
  EXPECT_EQ(LED(stored), 0x12345678u);
  EXPECT_EQ(BED(BED(uint16_t{0x1234})), 0x1234);
}

}  // namespace
