// SPDX-License-Identifier: GPL-2.0-or-later
// The old excludes file's text: the splitting rules, the paths that are
// dropped as reaching outside the volume, and the whole-file read with its
// bound.
#include "engine/backupindex/oldexcludes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "polder/cnafile.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace {

using Lines = std::vector<std::string>;

// The strings of a text block before its first empty one.
Lines StringsOf(const char* text) {
  // Walks from string to string by their NULs and stops at an empty one. The text must therefore
  // end in two zero bytes, which Split adds.
  Lines out;
  for (const char* s = text; *s; s += std::strlen(s) + 1) out.emplace_back(s);
  return out;
}

// The text as a block of its size plus two zero bytes, split in place.
std::vector<char> Split(const std::string& file) {
  // SplitLines gets the text length without the two added bytes, and they must survive it as the
  // end mark. The whole block is returned so a test can also look at the bytes behind the kept
  // text.
  std::vector<char> block(file.begin(), file.end());
  block.resize(file.size() + 2, 0);
  OldExcludes::SplitLines(block.data(), file.size());
  return block;
}

// Splitting works in place and only ever shortens the text. A run of line ends becomes one NUL,
// other control characters are closed up, and the freed tail is zeroed, so "a\r\nb\r\nc" with its
// 7 bytes becomes the 5 bytes a, NUL, b, NUL, c.
TEST(OldExcludesText, SplitsIntoLines) {
  const struct {
    const char* name;
    std::string file;
    std::string kept;  // the block's start; zero bytes fill it to its end
  } cases[] = {
      {"CR LF between a, b and c", "a\r\nb\r\nc", std::string("a\0b\0c", 5)},
      {"empty lines vanish", "a\n\n\r\n\nb\r\r\n", std::string("a\0b", 3)},
      {"a leading line end leaves an empty first string", "\r\nx\ny", std::string("\0x\0y", 4)},
      {"other control characters go, a zero byte too",
       std::string("a\x01"
                   "b\0c\td",
                   7),
       "abcd"},
      {"controls right after a line end go with it", "a\n\x02\x03\nb", std::string("a\0b", 3)},
      {"UTF-8 and other high bytes stay",
       "Gr\xC3\xB6\xC3\x9F"
       "e\n\xF6\xDF",
       std::string("Gr\xC3\xB6\xC3\x9F"
                   "e\0\xF6\xDF",
                   10)},
      {"an empty file", "", ""},
  };
  for (const auto& c : cases) {
    const std::vector<char> block = Split(c.file);
    // The expected text is padded with zeros to the full block size, so leftovers of the old text
    // behind the kept part fail the comparison too.
    std::string expected = c.kept;
    expected.resize(c.file.size() + 2, '\0');
    EXPECT_EQ(std::string(block.begin(), block.end()), expected) << c.name;
  }
  EXPECT_EQ(StringsOf(Split("a\r\nb\r\nc").data()), (Lines{"a", "b", "c"}));
  // The split leaves an empty first string, and the list of strings ends at the first empty one,
  // so x and y are not found although they are in the block.
  EXPECT_EQ(StringsOf(Split("\nx\ny").data()), Lines{}) << "a leading line end: no paths at all";
}

TEST(OldExcludesText, OnlyPathsInsideTheVolumeAreKept) {
  const struct {
    const char* path;
    bool safe;
  } cases[] = {
      {"Documents/tmp", true},
      {"pagefile.sys", true},
      {"a..b/..c/d..", true},
      {"dir\\sub", true},
      {"", false},
      {"/etc/passwd", false},
      {"\\Windows", false},
      {"\\\\server\\share", false},
      {"C:\\Windows", false},
      {"c:relative", false},
      {"..", false},
      {"../x", false},
      {"..\\x", false},
      {"a/../../b", false},
      {"a\\..", false},
  };
  // Two dots count only as a whole path part, with either separator: "a..b/..c/d.." stays, "a\.."
  // goes. A drive letter is refused even without a separator after it, and so is the empty path.
  for (const auto& c : cases) EXPECT_EQ(OldExcludes::IsSafePath(c.path), c.safe) << c.path;

  std::vector<char> block =
      Split("/etc/passwd\nkeep/one\nC:\\boot.ini\r\n..\\up\nkeep two\na/../../b\n");
  // The length passed is that of the unsplit text. The split text is shorter, and the zeros behind
  // it fill the rest.
  OldExcludes::DropUnsafePaths(block.data(), block.size() - 2);
  EXPECT_EQ(StringsOf(block.data()), (Lines{"keep/one", "keep two"}));
  // The two kept strings take 9 bytes each with their NULs, so from byte 18 on the block must be
  // zero.
  EXPECT_EQ(std::string(block.data() + 18, block.size() - 18), std::string(block.size() - 18, 0))
      << "the freed end is zeroed";

  // When every path is dropped, the block must start with an empty string and not with what is
  // left of an old one.
  block = Split("/only/unsafe\n");
  OldExcludes::DropUnsafePaths(block.data(), block.size() - 2);
  EXPECT_EQ(StringsOf(block.data()), Lines{});
}

TEST(OldExcludesFile, IsReadWholeBelowItsBound) {
  vxtest::TempDir dir;
  const std::string lines = dir.file("lines.qem");
  vxtest::WriteFileBytes(lines, "a\nb");
  const std::unique_ptr<CNAFile> file(CreateArcFile());
  ASSERT_NE(file, nullptr);

  // Starts at a value no case expects, so a size that was not written would show.
  size_t size = 99;
  char* text = OldExcludes::ReadWholeFile(*file, lines.c_str(), &size);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::string(text, 5), std::string("a\nb\0\0", 5)) << "two zero bytes follow";
  // The buffer comes from malloc and belongs to the caller; each successful read is followed by a
  // free.
  std::free(text);

  const std::string empty = dir.file("empty.qem");
  vxtest::WriteFileBytes(empty, "");
  text = OldExcludes::ReadWholeFile(*file, empty.c_str(), &size);
  // An empty file still gives a buffer, with size 0. Null is kept for failure, so callers must
  // test the pointer and not the size.
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(size, 0u);
  std::free(text);

  // Sparse files at the bound: one byte less is read, the bound is not.
  const std::string big = dir.file("big.qem");
  vxtest::WriteFileBytes(big, "");
  // Truncating the empty file upwards gives it its length without writing data, which keeps a test
  // at the bound cheap.
  ASSERT_EQ(::truncate(big.c_str(), OldExcludes::kMaxFileBytes - 1), 0);
  text = OldExcludes::ReadWholeFile(*file, big.c_str(), &size);
  EXPECT_NE(text, nullptr);
  EXPECT_EQ(size, OldExcludes::kMaxFileBytes - 1);
  std::free(text);
  ASSERT_EQ(::truncate(big.c_str(), OldExcludes::kMaxFileBytes), 0);
  // The bound itself is already too much: the read returns null and sets the size to 0, although
  // the call before left a large value there.
  EXPECT_EQ(OldExcludes::ReadWholeFile(*file, big.c_str(), &size), nullptr);
  EXPECT_EQ(size, 0u);

  EXPECT_EQ(OldExcludes::ReadWholeFile(*file, dir.file("missing.qem").c_str(), &size), nullptr);
  EXPECT_EQ(OldExcludes::ReadWholeFile(*file, nullptr, &size), nullptr);
  // The file is closed after each read: it opens again.
  text = OldExcludes::ReadWholeFile(*file, lines.c_str(), &size);
  EXPECT_NE(text, nullptr);
  std::free(text);
}

}  // namespace
