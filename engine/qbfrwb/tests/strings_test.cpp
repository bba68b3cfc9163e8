// SPDX-License-Identifier: GPL-2.0-or-later
// The string, number and path helpers as tables of cases; python's
// os.path checks the relative paths between POSIX paths.
#include <gtest/gtest.h>

#include <string>

#include "engine/qbfrwb/src/qbfpaths.h"
#include "engine/qbfrwb/src/qbfstrings.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"

namespace {

using QBF::AbsoluteCheck;

// safe_strcmp answers true for equal texts, unlike strcmp, and tells null from the empty text.
// Copying from null leaves the target as it was, which is why `buf` starts with a text.
TEST(QbfStrings, SafeTextPrimitivesTolerateNull) {
  EXPECT_EQ(QBF::safe_strlen(nullptr), 0u);
  EXPECT_EQ(QBF::safe_strlen("abc"), 3u);
  EXPECT_TRUE(QBF::safe_strcmp(nullptr, nullptr));
  EXPECT_FALSE(QBF::safe_strcmp(nullptr, ""));
  EXPECT_FALSE(QBF::safe_strcmp("a", "A"));
  EXPECT_TRUE(QBF::safe_strcmp("a", "a"));
  char buf[4] = "xyz";
  QBF::safe_strcpy(buf, nullptr);
  EXPECT_STREQ(buf, "xyz");
  QBF::safe_strcpy(buf, "ab");
  EXPECT_STREQ(buf, "ab");
}

// The extension is looked for in the name alone, so the dot in "dir.x/name" does not count. It
// starts behind the last dot, and without a dot it is an empty text, not null.
TEST(QbfStrings, ParsePathFindsNameAndExtension) {
  struct Case {
    const char* path;
    const char* name;
    const char* ext;
  } cases[] = {{"dir.x/name", "name", ""},
               {"a/b.c.d", "b.c.d", "d"},
               {".profile", ".profile", "profile"},
               {"c:\\x\\disk.qbf", "disk.qbf", "qbf"},
               {"", "", ""}};
  for (const Case& c : cases) {
    const char* name = nullptr;
    const char* ext = nullptr;
    EXPECT_EQ(QBF::parse_path(c.path, &name, &ext), ext) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
  const char* name = "x";
  EXPECT_EQ(QBF::parse_path(nullptr, &name), nullptr);
  EXPECT_EQ(name, nullptr);
}

// `size` is the room in characters and `min` the width filled up with zeros: 12345 with a minimum
// of 7 gives "0012345". "ff" fits a size of 2, so no room is needed for a terminator. A radix of 8
// yields a plain "0".
TEST(QbfStrings, Num2StrWidthsAndRadixes) {
  struct Case {
    uint64_t value;
    uint32_t size, min, radix;
    QBF::DigitCase digits;
    const char* text;  // null: nothing fits
  } cases[] = {{255, 2, 2, 16, QBF::DigitCase::lower, "ff"},
               {255, 1, 2, 16, QBF::DigitCase::lower, nullptr},
               {0, 32, 16, 16, QBF::DigitCase::lower, "0000000000000000"},
               {0xABCDEF, 8, 0, 16, QBF::DigitCase::upper, "ABCDEF"},
               {12345, 8, 7, 10, QBF::DigitCase::lower, "0012345"},
               {12345, 8, 0, 8, QBF::DigitCase::lower, "0"},
               {UINT64_MAX, 20, 0, 10, QBF::DigitCase::lower, "18446744073709551615"}};
  for (const Case& c : cases) {
    char buf[40] = {};
    const uint32_t n = QBF::num2str(c.value, buf, c.size, c.min, c.radix, c.digits);
    if (!c.text) {
      EXPECT_EQ(n, 0u);
      EXPECT_EQ(buf[0], 0);
    } else {
      EXPECT_EQ(std::string(buf, n), c.text);
    }
  }
  EXPECT_EQ(QBF::num2str(1, nullptr, 4, 0, 10), 0u);
}

// `width` is the size of the target number in bytes, and the result counts the characters used, so
// "12x" gives 2. "0ff" has three digits where one byte takes two, and is refused although its
// value would fit. Width 3 and radix 8 are refused as well.
TEST(QbfStrings, Str2NumOverflowRules) {
  struct Case {
    const char* text;
    uint32_t radix, width, result;
    uint64_t value;
  } cases[] = {{"256", 10, 1, 0, 0},
               {"255", 10, 1, 3, 255},
               {"12x", 10, 4, 2, 12},
               {"1FF", 16, 1, 0, 0},
               {"0ff", 16, 1, 0, 0},  // leading zeros count as digits
               {"ff", 16, 1, 2, 255},
               {"65535", 10, 2, 5, 65535},
               {"65536", 10, 2, 0, 0},
               {"99999", 10, 2, 0, 0},
               {"18446744073709551615", 10, 8, 20, UINT64_MAX},
               {"18446744073709551616", 10, 8, 0, 0},
               {"ffffffffffffffff", 16, 8, 16, UINT64_MAX},
               {"12", 10, 3, 0, 0},
               {"12", 8, 4, 0, 0}};
  for (const Case& c : cases) {
    // Starting at 77 shows that a refused text sets the value to 0 rather than leaving it.
    uint64_t value = 77;
    EXPECT_EQ(QBF::str2num(c.text, static_cast<uint32_t>(std::string(c.text).size()), &value,
                           c.radix, c.width),
              c.result)
        << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  uint64_t value = 0;
  // The length given is the limit, not the end of the text: 2 characters of "1234" make 12.
  EXPECT_EQ(QBF::str2num("1234", 2, &value, 10, 4), 2u);
  EXPECT_EQ(value, 12u);
}

TEST(QbfStrings, DumpBytesAndMemchk) {
  const uint8_t bytes[] = {0x00, 0xab, 0x7f};
  char text[16] = {};
  // Three bytes take two digits each with two spaces between them, 3 * 2 + 2 * 2 = 10.
  EXPECT_EQ(QBF::DumpBytes(bytes, text, 3), 10u);
  EXPECT_EQ(std::string(text, 10), "00  ab  7f");
  EXPECT_EQ(QBF::DumpBytes(bytes, text, 0), 0u);
  EXPECT_TRUE(QBF::safe_memchk(nullptr, 1, 10));
  EXPECT_TRUE(QBF::safe_memchk(bytes, 0, 1));
  EXPECT_FALSE(QBF::safe_memchk(bytes, 0, 2));
}

// Asks for the length with a null buffer first, then converts into a buffer of just that size. The
// result is counted, not terminated, and a '?' left in it would show a character that was not
// written.
std::string Rel(const char* full, const char* base, AbsoluteCheck check = AbsoluteCheck::on) {
  const size_t len = QBF::fullpath2rel(full, base, nullptr, 0, check, '/');
  std::string out(len, '?');
  EXPECT_EQ(QBF::fullpath2rel(full, base, out.data(), len, check, '/'), len);
  return out;
}

std::string Full(const char* rel, const char* base, AbsoluteCheck check = AbsoluteCheck::on) {
  const size_t len = QBF::relpath2full(rel, base, nullptr, 0, check, '/');
  std::string out(len, '?');
  EXPECT_EQ(QBF::relpath2full(rel, base, out.data(), len, check, '/'), len);
  return out;
}

TEST(QbfPaths, RelativeAndFullForms) {
  // The base is a file, so its last name is dropped: from /a/b/c one step up reaches /a/b.
  EXPECT_EQ(Rel("/a/b/arc", "/a/b/c/link"), "../arc");
  EXPECT_EQ(Rel("/a/b/arc", "/a/b/link"), "arc");
  EXPECT_EQ(Rel("/x/y/arc", "/a/b/link"), "../../x/y/arc");
  // Backslashes are taken as separators on the way in, and the result uses the separator passed by
  // Rel.
  EXPECT_EQ(Rel("c:\\b\\arc", "c:\\b\\c\\link"), "../arc");
  EXPECT_EQ(Rel("d:\\arc", "c:\\b\\link"), "d:\\arc");  // another root stays as it is
  EXPECT_EQ(Full("../arc", "/a/b/c/link"), "/a/b/arc");
  EXPECT_EQ(Full("arc", "link"), "arc");
  EXPECT_EQ(Full("./arc", "/a/b/link"), "/a/b/arc");
  EXPECT_EQ(Full(".../arc", "/a/b/c/link"), "/a/b/arc");  // three dots go up too
  EXPECT_EQ(Full("..../arc", "/a/b/link"), "/a/b/..../arc");
  EXPECT_EQ(Full("c:\\x\\arc", "/a/b/link"), "c:\\x\\arc");
  // Two of the five steps up are used on the base, and the other three stay in the result.
  EXPECT_EQ(Full("../../../../../arc", "/a/link"), "../../../arc");  // the walk stops at the root
  // A POSIX absolute path is absolute here, not joined to the base.
  EXPECT_EQ(Full("/etc/arc", "/a/b/link"), "/etc/arc");
  // With the check off, the leading slash no longer makes the path absolute, and the base's /a
  // comes in front.
  EXPECT_EQ(Full("/etc/arc", "/a/b/link", AbsoluteCheck::off), "/a/etc/arc");
}

TEST(QbfPaths, ShortBufferGetsACountedPrefix) {
  char out[4] = {};
  // The whole result would be the 8 characters of "/a/b/arc"; the call returns the 3 it wrote, not
  // the length needed.
  EXPECT_EQ(QBF::relpath2full("../arc", "/a/b/c/link", out, 3, AbsoluteCheck::on, '/'), 3u);
  EXPECT_EQ(std::string(out, 3), "/a/");
  // Null with a size of 0 asks for the length, as in Rel, but null with room claimed gives 0.
  EXPECT_EQ(QBF::relpath2full("x", "/a", nullptr, 3, AbsoluteCheck::on, '/'), 0u);
  EXPECT_EQ(QBF::fullpath2rel(nullptr, "/a", out, 3, AbsoluteCheck::on, '/'), 0u);
}

// Both conversions between POSIX paths, against os.path (one run of
// python for all pairs: it starts slowly).
TEST(QbfPaths, AgreeWithPythonOsPath) {
  VX_NEED_TOOLS("python3");
  // Each pair is a target and the file that refers to it. In the last, "/a/b" is the start of
  // "/a/b2" as text but not as a folder, so the answer has to be "../b".
  const char* pairs[][2] = {{"/srv/backup/disk.qbf", "/srv/backup/vm/disk.vhd.ref"},
                            {"/srv/backup/disk.qbf", "/srv/disk.vhd.ref"},
                            {"/a/b/c/d/e", "/a/x/y/z.ref"},
                            {"/a/b", "/a/b2/l.ref"}};
  std::string args;
  std::string ours;
  for (const auto& p : pairs) {
    const std::string rel = Rel(p[0], p[1]);
    args += " " + vxtest::ShellQuote(p[0]) + " " + vxtest::ShellQuote(p[1]);
    // The relative form is turned back with the same base, so the second half of the line should
    // be the target again.
    ours += rel + "|" + Full(rel.c_str(), p[1]) + "\n";
  }
  // dirname drops the referring file's name as our functions do, and normpath resolves the ".."
  // steps of the joined path. Neither call looks at the disk, so the paths need not exist.
  const std::string oracle = vxtest::RunShell(
      "python3 -S -E -c 'import os.path as P,sys\n"
      "a=sys.argv[1:]\n"
      "for f,b in zip(a[0::2],a[1::2]):\n"
      " r=P.relpath(f,P.dirname(b)); print(r+\"|\"+P.normpath(P.join(P.dirname(b),r)))'" +
      args);
  EXPECT_EQ(ours, oracle);
}

}  // namespace
