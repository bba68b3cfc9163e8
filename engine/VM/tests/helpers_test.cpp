// SPDX-License-Identifier: GPL-2.0-or-later
// The text, number, path, GUID and UTF-16 helpers, as tables of cases;
// python3 checks the Unicode conversions of well-formed text.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/VM/src/base/vmguid.h"
#include "engine/VM/src/base/vmnumber.h"
#include "engine/VM/src/base/vmpath.h"
#include "engine/VM/src/base/vmtext.h"
#include "engine/VM/src/base/vmunicode.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "vmtesthost.h"

namespace {

using namespace VM;

// Width is a minimum and size a hard limit: 0xABC with width 2 keeps its three digits, while a
// number or padding that doesn't fit writes nothing at all. The largest value needs 20 decimal
// digits, so size 19 gives 0. Base 2 yields only zeros, as many as the width and at least one.
TEST(Helpers, Num2Str) {
  struct Case {
    uint64_t value;
    uint32_t size, width;
    uint8_t base;
    bool upper;
    const char* text;  // null: nothing written, 0
  };
  const Case cases[] = {
      {0, 8, 0, 10, false, "0"},
      {0, 24, 25, 10, false, nullptr},
      {255, 8, 4, 16, false, "00ff"},
      {0xABC, 8, 2, 16, true, "ABC"},
      {10, 8, 1, 10, false, "10"},
      {12345, 8, 3, 2, false, "000"},
      {12345, 8, 0, 2, false, "0"},
      {UINT64_MAX, 32, 1, 8, false, "1777777777777777777777"},
      {UINT64_MAX, 32, 1, 10, false, "18446744073709551615"},
      {UINT64_MAX, 19, 1, 10, false, nullptr},
      {UINT64_MAX, 16, 16, 16, false, "ffffffffffffffff"},
  };
  for (const Case& c : cases) {
    char buffer[40];
    // The filler shows where writing stopped. In the rows that write nothing, n is 0 and the check
    // of buffer[n] proves that the first byte is untouched.
    std::memset(buffer, '#', sizeof(buffer));
    const uint32_t n = Num2Str(c.value, buffer, c.size, c.width, c.base, c.upper);
    const std::string expected = c.text ? c.text : "";
    EXPECT_EQ(std::string(buffer, n), expected) << c.value << " base " << int(c.base);
    EXPECT_EQ(buffer[n], '#') << "no terminator";
  }
  EXPECT_EQ(Num2Str(5, nullptr, 8, 0, 10, false), 0u);
}

// Width is the size of the result in bytes, so width 1 ends at 255. Too many digits are refused
// even if the value would fit, as "0255" shows. A foreign character ends the number, but a number
// that is too large gives 0 taken and value 0, not a shortened result. Widths 3 and 9 and base 7
// are refused.
TEST(Helpers, Str2Num) {
  struct Case {
    const char* text;
    uint32_t length;
    uint8_t base, width;
    uint32_t taken;
    uint64_t value;
  };
  // The 20-digit rows test overflow near 2^64: 18446744073709551616 is just past it, and
  // 19000000000000000000 would wrap to a small value. In octal, 2 followed by 21 zeros is also
  // 2^64, with no more digits than the largest valid value.
  const Case cases[] = {
      {"255", 30, 10, 1, 3, 255},
      {"256", 30, 10, 1, 0, 0},
      {"2550", 30, 10, 1, 0, 0},
      {"0255", 30, 10, 1, 0, 0},
      {"25x", 30, 10, 1, 2, 25},
      {"x", 30, 10, 1, 0, 0},
      {"12", 30, 10, 3, 0, 0},
      {"ff", 30, 16, 1, 2, 255},
      {"fff", 30, 16, 1, 0, 0},
      {"123456789", 30, 16, 4, 0, 0},
      {"12345678", 30, 16, 4, 8, 0x12345678},
      {"18446744073709551615", 30, 10, 8, 20, UINT64_MAX},
      {"18446744073709551616", 30, 10, 8, 0, 0},
      {"19000000000000000000", 30, 10, 8, 0, 0},
      {"17999999999999999999", 30, 10, 8, 20, 17999999999999999999ull},
      {"377", 30, 8, 1, 3, 255},
      {"400", 30, 8, 1, 0, 0},
      {"1777777777777777777777", 30, 8, 8, 22, UINT64_MAX},
      {"2000000000000000000000", 30, 8, 8, 0, 0},
      {"98", 30, 8, 8, 0, 0},
      {"65535", 30, 10, 2, 5, 65535},
      {"12345", 3, 10, 4, 3, 123},
      {"", 30, 10, 4, 0, 0},
      {"7", 30, 7, 4, 0, 0},
      {"ffffffffffffffff", 30, 16, 8, 16, UINT64_MAX},
      {"1ffffffffffffffff", 30, 16, 9, 0, 0},
  };
  for (const Case& c : cases) {
    // The preset 99 shows that a failed call writes 0 to the output.
    uint64_t value = 99;
    EXPECT_EQ(Str2Num(c.text, c.length, &value, c.base, c.width), c.taken) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  uint64_t value = 5;
  EXPECT_EQ(Str2Num(nullptr, 3, &value, 10, 4), 0u);
  EXPECT_EQ(value, 0u);
  // The value output may be null; the count of characters is still returned.
  EXPECT_EQ(Str2Num("12", 2, nullptr, 10, 4), 2u);
}

TEST(Helpers, Texts) {
  EXPECT_EQ(Strlen(nullptr), 0u);
  EXPECT_EQ(Strlen("abc"), 3u);
  // Two null texts are unequal for Strcmp but equal for Strncmp, so the two can't be swapped where
  // null may occur.
  EXPECT_EQ(Strcmp(nullptr, nullptr), -1);
  EXPECT_EQ(Strncmp(nullptr, nullptr, 5), 0);
  EXPECT_EQ(Strcmp("ab", "abc"), -1);
  EXPECT_EQ(Strcmp("abc", "ab"), 1);
  EXPECT_EQ(Strcmp("ab", "ab"), 0);
  EXPECT_EQ(Strcmp("\x80", "z"), 1) << "bytes compare unsigned";
  EXPECT_EQ(Strncmp("abX", "abY", 2), 0);
  EXPECT_EQ(Strncmp("ab", "ab", 9), 0);
  char dst[4] = {'x', 'x', 'x', 'x'};
  // Strncpy adds no terminator when the limit cuts the text: the third byte is still 'x'.
  Strncpy(dst, "abc", 2);
  EXPECT_EQ(std::string(dst, 4), "abxx");
  // A null source leaves the destination as it was, without even a terminator.
  Strcpy(dst, nullptr);
  EXPECT_EQ(dst[0], 'a');
  struct Names {
    const char* name;
    const char* wanted;
    bool ignorePrefix, match;
  };
  // Only the part up to the first colon is dropped, so "a:b:c" matches "b:c". The prefix is taken
  // from the name and never from the wanted text, which is why "Item" doesn't match "p:Item".
  for (const Names& n : {Names{"a:b:c", "b:c", true, true}, Names{"a:b", "b", false, false},
                         Names{"p:Item", "Item", true, true}, Names{"Item", "p:Item", true, false},
                         Names{nullptr, "x", true, false}, Names{"x", "x", false, true}})
    EXPECT_EQ(CompareXMLNames(n.name, n.wanted, n.ignorePrefix), n.match)
        << (n.name ? n.name : "null");
  EXPECT_TRUE(IsASCII(nullptr));
  EXPECT_FALSE(IsASCII("caf\xc3\xa9"));
  char text[] = "a\\b\\c";
  // The count limits the change to the first three characters; the second backslash is at index 3
  // and stays.
  ReplaceChars(text, 3, '\\', '/');
  EXPECT_STREQ(text, "a/b\\c");
  vmtest::TestMemory mem;
  const char* empty = AppendString(&mem, "", "", "");
  EXPECT_TRUE(IsSharedEmpty(empty));
  // A null text gives the shared empty string even with both affixes. It isn't a block of the
  // manager, as the final live count shows, so callers must test with IsSharedEmpty before they
  // free a result.
  EXPECT_TRUE(IsSharedEmpty(AppendString(&mem, nullptr, "a", "b")));
  const char* joined = AppendString(&mem, "mid", "<", ">");
  EXPECT_STREQ(joined, "<mid>");
  mem.Free(const_cast<char*>(joined));
  mem.failAt = mem.calls + 1;
  EXPECT_EQ(AppendString(&mem, "x", "", ""), nullptr);
  EXPECT_EQ(mem.live, 0);
}

TEST(Helpers, Guids) {
  _GUID id{};
  id.Data1 = 0x1234u;
  id.Data2 = uint16_t{0xABCD};
  id.Data3 = uint16_t{0x0001};
  for (int i = 0; i < 8; ++i) id.Data4[i] = static_cast<uint8_t>(0xF0 + i);
  char braced[40] = {};
  // The 38 characters are 32 digits, 4 hyphens and 2 braces. No terminator is counted, and the
  // zeroed buffer supplies the one that the comparison needs.
  EXPECT_EQ(Uuid2Str(&id, braced), 38u);
  EXPECT_STREQ(braced, "{00001234-abcd-0001-f0f1-f2f3f4f5f6f7}");
  EXPECT_EQ(Uuid2Str(nullptr, braced), 0u);
  vmtest::TestMemory mem;
  char* plain = GuidToStr(&mem, id, nullptr, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(plain, "00001234-abcd-0001-f0f1-f2f3f4f5f6f7");
  mem.Free(plain);
  char* wrapped = GuidToStr(&mem, id, "_", "_");
  EXPECT_STREQ(wrapped, "_00001234-abcd-0001-f0f1-f2f3f4f5f6f7_");
  mem.Free(wrapped);
  // The plain text has 36 characters, so a prefix of 91 makes 127 and fills 128 bytes with the
  // terminator. One more character no longer fits, and the result is null instead of a cut text.
  const std::string long91(91, 'p'), long92(92, 'p');
  char* edge = GuidToStr(&mem, id, long91.c_str(), nullptr);
  ASSERT_NE(edge, nullptr);
  EXPECT_EQ(Strlen(edge), 127u);
  mem.Free(edge);
  EXPECT_EQ(GuidToStr(&mem, id, long92.c_str(), nullptr), nullptr) << "would pass 128 bytes";
  EXPECT_EQ(mem.live, 0);
  // Random RFC 4122 identifiers: version 4, variant 10, and every one of
  // a quick run (all within one second) its own.
  std::set<std::string> seen;
  for (int round = 0; round < 200; ++round) {
    GenerateUuid(&id);
    // The version is in the top four bits of Data3 and the variant in the top two bits of
    // Data4[0], where binary 10 is 2.
    EXPECT_EQ(uint16_t{id.Data3} >> 12, 4);
    EXPECT_EQ(id.Data4[0] >> 6, 2);
    // There is no room for a terminator here, so the text is always read with its length.
    char text[kBracedGuidLength];
    ASSERT_EQ(Uuid2Str(&id, text), kBracedGuidLength);
    // Index 15 is the first digit of the third group: a brace, 8 digits, a hyphen, 4 digits and a
    // hyphen come before it.
    EXPECT_EQ(text[15], '4') << std::string(text, kBracedGuidLength);
    seen.emplace(text, kBracedGuidLength);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// A dot counts only in the last part of the path, and there the last dot wins: "a/b.c/d" has no
// extension, "x.tar.gz" has "gz". The name keeps its extension, and both kinds of slash separate
// folders.
TEST(Helpers, ParsePath) {
  struct Case {
    const char* path;
    const char* name;
    const char* ext;
  };
  const Case cases[] = {
      {"a/b.c/d", "d", ""},    {"x.tar.gz", "x.tar.gz", "gz"}, {"dir\\", "", ""},
      {".cfg", ".cfg", "cfg"}, {"name.", "name.", ""},         {"C:\\v\\m.vmx", "m.vmx", "vmx"},
  };
  for (const Case& c : cases) {
    const char* name = nullptr;
    const char* ext = nullptr;
    ParsePath(c.path, &name, &ext);
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
  const char* name = "x";
  // A null path resets the name to null, and the extension output may be left out.
  ParsePath(nullptr, &name, nullptr);
  EXPECT_EQ(name, nullptr);
}

// The base names a file unless it ends in a separator, so its last part is dropped first. From
// /a/y/machine.vmx to /a/x/disk.vhd the shared folder is /a, which gives one step up and then x
// and the file. Whole parts are compared, with case: "bob" and "rob" share no ending, "Bob" and
// "bob" differ.
TEST(Helpers, RelativeAndFullPaths) {
  struct Case {
    bool toRelative;
    const char* path;
    const char* base;
    bool keep;
    char separator;
    const char* expected;
  };
  // Going back to a full path, each "../" removes one part of the base. With /a/m the first two of
  // four use up the folder, and the other two remain in "../../x". "...." is an ordinary name, and
  // so is ".." without a separator after it. With keep set, a path on another drive is returned
  // with its own separators; without it, D:\x.vhd is simply joined to the base.
  const Case cases[] = {
      {true, "/a/x/disk.vhd", "/a/y/machine.vmx", false, '\\', "..\\x\\disk.vhd"},
      {true, "/a/b/c/disk.vhd", "/a/b/machine.vmx", false, '\\', "c\\disk.vhd"},
      {true, "/Users/bob/disk.vhd", "/Users/rob/m.vmx", false, '/', "../bob/disk.vhd"},
      {true, "/Users/Bob/disk.vhd", "/Users/bob/m.vmx", false, '/', "../Bob/disk.vhd"},
      {true, "C:\\vm\\d.vhd", "C:/vm/m.vmc", false, '/', "d.vhd"},
      {true, "D:\\d.vhd", "C:\\vm\\m.vmc", true, '/', "D:\\d.vhd"},
      {true, "\\\\srv\\share\\d.vhd", "C:\\vm\\m.vmc", true, '/', "\\\\srv\\share\\d.vhd"},
      {true, "/a/d.vhd", "/a/vm/", false, '/', "../d.vhd"},
      {false, "../disk.vhd", "C:\\vm\\sub\\m.vmc", false, '/', "C:/vm/disk.vhd"},
      {false, "./disk.vhd", "C:\\vm\\sub\\m.vmc", false, '/', "C:/vm/sub/disk.vhd"},
      {false, "disk.vhd", "C:\\vm\\sub\\m.vmc", false, '/', "C:/vm/sub/disk.vhd"},
      {false, "../../../../x", "/a/m", false, '/', "../../x"},
      {false, "..../x", "/a/b/m", false, '/', "/a/b/..../x"},
      {false, "..", "/a/b/m", false, '/', "/a/b/.."},
      {false, "D:\\x.vhd", "/a/m", true, '/', "D:\\x.vhd"},
      {false, "D:\\x.vhd", "/a/m", false, '\\', "\\a\\D:\\x.vhd"},
  };
  for (const Case& c : cases) {
    auto run = [&](char* buffer, uint32_t size) {
      return c.toRelative ? FullPathToRelative(c.path, c.base, buffer, size, c.keep, c.separator)
                          : RelativePathToFull(c.path, c.base, buffer, size, c.keep, c.separator);
    };
    // A null buffer with size 0 asks for the length. The second call gets exactly that much room,
    // and the four filler characters after it must survive, since no terminator is written.
    const uint32_t length = run(nullptr, 0);
    EXPECT_EQ(length, std::string(c.expected).size()) << c.path;
    std::string out(length + 4, '#');
    EXPECT_EQ(run(out.data(), length), length);
    EXPECT_EQ(out, std::string(c.expected) + "####") << c.path << " from " << c.base;
    // A short buffer gets the beginning of the path and the count that was written, so the result
    // alone doesn't reveal the cut.
    if (length > 2) {
      std::string cut(length, '#');
      EXPECT_EQ(run(cut.data(), 2), 2u) << "cut at the buffer size";
      EXPECT_EQ(cut.substr(0, 2), std::string(c.expected).substr(0, 2));
    }
  }
  EXPECT_EQ(FullPathToRelative(nullptr, "/a", nullptr, 0, false, '/'), 0u);
  // A null buffer with a size other than 0 is no length query and gives 0.
  EXPECT_EQ(RelativePathToFull("a", "/b", nullptr, 4, false, '/'), 0u);
}

// Malformed input becomes U+FFFD, but a sequence cut off by the end of the text is dropped. A bad
// lead byte takes the next byte with it: "\x80x" gives one unit and no x, and the four bytes from
// F5 give two. The overlong C0 BC would decode to 0x3C, which is '<'.
TEST(Helpers, Utf8ToUtf16Edges) {
  struct Case {
    const char* what;
    std::string text;
    uint32_t outLength;
    std::u16string expected;
    uint32_t counted;  // with a null output
  };
  const Case cases[] = {
      {"euro", "\xE2\x82\xAC", 4, u"\u20AC", 1},
      {"four bytes, room for one unit", "\xF0\x9F\x98\x80", 1, u"", 2},
      {"four bytes", "\xF0\x9F\x98\x80", 2, u"\U0001F600", 2},
      {"cut three-byte sequence", std::string("ab\xE2\x82", 4), 8, u"ab", 2},
      {"NUL ends", std::string("a\0b", 3), 8, u"a", 1},
      {"continuation byte first", "\x80x", 8, u"\uFFFD", 1},
      {"overlong '<'", "\xC0\xBC", 8, u"\uFFFD", 1},
      {"surrogate value", "\xED\xA0\x80", 8, u"\uFFFD", 1},
      {"beyond U+10FFFF", "\xF5\x80\x80\x80", 8, u"\uFFFD\uFFFD", 2},
      {"lead without continuation", "\xC3(", 8, u"\uFFFD", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto length = static_cast<uint32_t>(c.text.size());
    EXPECT_EQ(UTF8ToUTF16(c.text.data(), length, nullptr, 0, false), c.counted);
    std::u16string out(8, u'#');
    const uint32_t n = UTF8ToUTF16(c.text.data(), length, out.data(), c.outLength, false);
    EXPECT_EQ(out.substr(0, n), c.expected);
  }
  EXPECT_EQ(UTF8ToUTF16(nullptr, 5, nullptr, 0, false), 0u);
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits give D83D and its lower ten DE00.
  const char16_t pair[] = {0xD83D, 0xDE00, 0};
  char bytes[8] = {};
  EXPECT_EQ(UTF16ToUTF8(pair, 2, bytes, 8, false), 4u);
  EXPECT_EQ(std::string(bytes, 4), "\xF0\x9F\x98\x80");
  EXPECT_EQ(UTF16ToUTF8(pair, 2, bytes, 3, false), 0u) << "no room for the pair";
  EXPECT_EQ(UTF16ToUTF8(pair, 1, bytes, 8, false), 0u) << "a pair cut by the length";
  // A lone low surrogate is encoded as three bytes, while a high one at the end of the length
  // gives 0. The other direction doesn't take surrogates back: ED A0 80 became U+FFFD above.
  const char16_t lone[] = {0xDC00, 0};
  EXPECT_EQ(UTF16ToUTF8(lone, 1, bytes, 8, false), 3u);
  EXPECT_EQ(std::string(bytes, 3), "\xED\xB0\x80");
}

// Well-formed text of every length of sequence, against python's codecs.
TEST(Helpers, UnicodeAgreesWithPython) {
  VX_NEED_TOOLS("python3");
  const std::string text = "plain ASCII, caf\xC3\xA9, \xE2\x82\xAC 20, \xF0\x9F\x98\x80 end";
  std::u16string units(64, 0);
  const uint32_t n =
      UTF8ToUTF16(text.data(), static_cast<uint32_t>(text.size()), units.data(), 64, false);
  std::string hex;
  char piece[8];
  for (uint32_t i = 0; i < n; ++i) {
    // Four digits for each unit, zero-padded, match the format that the python command prints.
    std::snprintf(piece, sizeof(piece), "%04x", static_cast<unsigned>(units[i]));
    hex += piece;
  }
  // The text travels as hex digits, so neither the shell nor the locale can change its bytes. The
  // codec "utf-16-le" adds no byte order mark, which would otherwise show up as an extra unit.
  const std::string oracle = vxtest::RunShell(
      "python3 -c 'import sys; s=bytes.fromhex(sys.argv[1]).decode(\"utf-8\"); "
      "print(\"\".join(\"%04x\" % u for u in memoryview(s.encode(\"utf-16-le\")).cast(\"H\")), "
      "end=\"\")' " +
      vxtest::ShellQuote([&] {
        std::string h;
        for (unsigned char c : text) {
          std::snprintf(piece, sizeof(piece), "%02x", c);
          h += piece;
        }
        return h;
      }()));
  EXPECT_EQ(hex, oracle);
  // The buffer has exactly the size of the original, so the way back must fit without a
  // terminator.
  std::string back(text.size(), 0);
  EXPECT_EQ(UTF16ToUTF8(units.data(), n, back.data(), static_cast<uint32_t>(back.size()), false),
            text.size());
  EXPECT_EQ(back, text);
}

}  // namespace
