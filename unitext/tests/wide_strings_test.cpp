// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "unitext/unitext.h"

namespace {

// Checks the wide string functions on fixed texts, with wchar_t taken as a signed 32-bit unit. The
// copy tests fill the destination with a guard value first, so they can tell units that were
// written from units left alone. The cases also pin down where these functions differ from their
// standard namesakes.
constexpr wchar_t kGuard = 0x5A5A;

TEST(WideStrings, LengthAndCopies) {
  EXPECT_EQ(x_wcslen(nullptr), 0u);
  EXPECT_EQ(x_wcslen(L""), 0u);
  // The emoji is a single 32-bit unit, not a surrogate pair, so the length is 3.
  EXPECT_EQ(x_wcslen(L"a\U0001F600b"), 3u);

  wchar_t dst[8];
  std::fill(std::begin(dst), std::end(dst), kGuard);
  EXPECT_EQ(x_wcscpy(dst, L"abc"), dst);
  // The explicit length 4 brings the terminator into the comparison.
  EXPECT_EQ(std::wstring(dst, 4), std::wstring(L"abc", 4));
  EXPECT_EQ(dst[4], kGuard);

  EXPECT_EQ(x_wcscat(dst, L"de"), dst);
  EXPECT_EQ(std::wstring(dst), L"abcde");
}

TEST(WideStrings, BoundedCopyLeavesTheRestAlone) {
  struct Case {
    const wchar_t* src;
    size_t n;
    std::wstring expect;  // written part, terminator included when written
  };
  const std::vector<Case> cases = {
      {L"abc", 3, L"abc"},  // count equals the length: no terminator
      {L"abc", 2, L"ab"},
      {L"abc", 5, std::wstring(L"abc\0", 4)},  // one terminator, not padding
      {L"", 2, std::wstring(L"\0", 1)},
      {L"abc", 0, L""},
  };
  for (const auto& c : cases) {
    wchar_t dst[8];
    std::fill(std::begin(dst), std::end(dst), kGuard);
    EXPECT_EQ(x_wcsncpy(dst, c.src, c.n), dst);
    EXPECT_EQ(std::wstring(dst, c.expect.size()), c.expect) << "n=" << c.n;
    for (size_t i = c.expect.size(); i < 8; ++i)
      EXPECT_EQ(dst[i], kGuard) << "n=" << c.n << " index " << i;
  }
}

// The result must be exactly -1, 0 or 1. Returning the difference would not do: 0x7FFFFFFF minus
// -5 does not fit in 32 bits.
TEST(WideStrings, CompareAsSigned32Bit) {
  const wchar_t minus[] = {static_cast<wchar_t>(-5), 0};
  const wchar_t big[] = {0x7FFFFFFF, 0};
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    int expect;
  };
  const std::vector<Case> cases = {
      {L"abc", L"abc", 0}, {L"", L"", 0},       {L"abd", L"abc", 1}, {L"abc", L"abd", -1},
      {L"abc", L"ab", 1},  {L"ab", L"abc", -1}, {minus, L"a", -1},   {big, minus, 1},
      {minus, L"", 1},  // only b has ended, whatever a's sign
  };
  for (const auto& c : cases)
    EXPECT_EQ(x_wcscmp(c.a, c.b), c.expect) << std::wstring(c.a) << " vs " << std::wstring(c.b);
}

TEST(WideStrings, Searches) {
  const wchar_t* s = L"a/b/c/d";
  EXPECT_EQ(x_wcschr(s, L'/'), s + 1);
  EXPECT_EQ(x_wcsrchr(s, L'/'), s + 5);  // the third of three
  EXPECT_EQ(x_wcschr(s, L'x'), nullptr);
  EXPECT_EQ(x_wcsrchr(s, L'x'), nullptr);
  // Searching for zero finds nothing, whereas the standard wcschr would return the terminator's
  // position.
  EXPECT_EQ(x_wcschr(s, 0), nullptr);
  EXPECT_EQ(x_wcsrchr(s, 0), nullptr);

  EXPECT_EQ(x_wcsstr(s, L""), s);
  EXPECT_EQ(x_wcsstr(s, L"b/c"), s + 2);
  // The match begins at "c/d" but the text ends before the last slash, so a partial match at the
  // end must not count.
  EXPECT_EQ(x_wcsstr(s, L"c/d/"), nullptr);
  const wchar_t* overlap = L"aaab";
  // The attempt at index 0 fails on its third unit; the search must resume at index 1, not after
  // the units already compared.
  EXPECT_EQ(x_wcsstr(overlap, L"aab"), overlap + 1);
  EXPECT_EQ(x_wcsstr(L"", L"a"), nullptr);
}

TEST(WideStrings, DuplicateIsFreedWithFree) {
  // The caller owns the copy and releases it with free, so it must not come from new.
  wchar_t* copy = x_wcsdup(L"x\U0001F600y");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::wstring(copy), L"x\U0001F600y");
  std::free(copy);
  wchar_t* empty = x_wcsdup(L"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  std::free(empty);
}

}  // namespace
