// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's memory, string and time services, and the inline parts of
// the library's interfaces that the engine compiles.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "compat/omvl/omvl.h"
#include "engine/platform/omvl/hostservices.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"

namespace {

using OMVL::STR_TYPE_8BIT;
using OMVL::STR_TYPE_UTF16;

std::u16string W(const char* s) {
  std::u16string r;
  while (*s) r += static_cast<char16_t>(static_cast<unsigned char>(*s++));
  return r;
}

// ---- memory -------------------------------------------------------------

// A manager that keeps the interface's byte-loop defaults.
class PlainManager : public OMVL::CMemoryManager {
 public:
  void* Malloc(size_t len) override {
    ++mallocs;
    return fail ? nullptr : std::malloc(len);
  }
  void Free(void* p) override {
    ++frees;
    lastFreed = p;
    std::free(p);
  }
  int mallocs = 0, frees = 0;
  bool fail = false;
  void* lastFreed = nullptr;
};

int Sign(int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

TEST(MemoryManager, DefaultsAgreeWithTheCLibrary) {
  PlainManager plain;
  OMVL::CMemoryManager* sys = OMVL_GetMemoryManager();
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    size_t len = rng() % 40;
    std::vector<uint8_t> a(len + 1), b(len + 1);
    for (auto& x : a) x = static_cast<uint8_t>(rng());
    b = a;
    if (len && rng() % 2) b[rng() % len] = static_cast<uint8_t>(rng());
    int expected = Sign(std::memcmp(a.data(), b.data(), len));
    EXPECT_EQ(Sign(plain.Memcmp(a.data(), b.data(), len)), expected);
    EXPECT_EQ(Sign(sys->Memcmp(a.data(), b.data(), len)), expected);
  }
}

TEST(MemoryManager, DefaultMemcmpAnswersTheUnsignedDifference) {
  PlainManager m;
  const uint8_t a[] = {1, 5, 0x80}, b[] = {1, 2, 0x01}, c[] = {1, 5, 0x01};
  EXPECT_EQ(m.Memcmp(a, b, 3), 3);
  EXPECT_EQ(m.Memcmp(a, c, 3), 0x7F);  // 0x80 is above 0x01, not negative
  EXPECT_EQ(m.Memcmp(a, b, 0), 0);
  EXPECT_EQ(m.Memcmp(a, a, 3), 0);
}

TEST(MemoryManager, MemsetUsesTheLowByte) {
  PlainManager plain;
  for (OMVL::CMemoryManager* m :
       {static_cast<OMVL::CMemoryManager*>(&plain), OMVL_GetMemoryManager()}) {
    uint8_t buf[5] = {9, 9, 9, 9, 9};
    m->Memset(buf + 1, 0x1AB, 3);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), (std::vector<uint8_t>{9, 0xAB, 0xAB, 0xAB, 9}));
  }
}

TEST(MemoryManager, MemmoveHandlesOverlapBothWays) {
  PlainManager plain;
  for (OMVL::CMemoryManager* m :
       {static_cast<OMVL::CMemoryManager*>(&plain), OMVL_GetMemoryManager()}) {
    char up[] = "abcdefgh";
    m->Memmove(up + 2, up, 5);
    EXPECT_STREQ(up, "ababcdeh");
    char down[] = "abcdefgh";
    m->Memmove(down, down + 2, 5);
    EXPECT_STREQ(down, "cdefgfgh");
    char copy[4] = {};
    m->Memcpy(copy, "xyz", 3);
    EXPECT_STREQ(copy, "xyz");
  }
}

TEST(MemoryManager, SizesAreUnknownAndReallocWorks) {
  PlainManager plain;
  EXPECT_EQ(plain.GetTotalRam(), 0u);
  EXPECT_EQ(plain.GetPageSize(), 0u);
  EXPECT_EQ(OMVL_GetMemoryManager()->GetTotalRam(), 0u);
  EXPECT_EQ(OMVL_GetMemoryManager()->GetPageSize(), 0u);
  auto* mm = static_cast<OMVL_MemoryManager*>(OMVL_GetMemoryManager());
  auto* p = static_cast<char*>(mm->Malloc(4));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "abc", 4);
  p = static_cast<char*>(mm->Realloc(p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "abc");
  mm->Free(p);
}

TEST(Services, GettersReturnTheSameStaticObjects) {
  EXPECT_EQ(OMVL_GetMemoryManager(), OMVL_GetMemoryManager());
  EXPECT_EQ(OMVL_GetStringsService(), OMVL_GetStringsService());
  EXPECT_EQ(OMVL_GetTimeService(), OMVL_GetTimeService());
  EXPECT_NE(OMVL_GetMemoryManager(), nullptr);
}

// ---- time ---------------------------------------------------------------

TEST(OmvlTime, UnixSecondZeroIsTheEpochOffset) {
  EXPECT_EQ(OMVL_Time::FromUnixSeconds(0), 116444736000000000ULL);
  EXPECT_EQ(OMVL_Time::FromUnixSeconds(1), 116444736010000000ULL);
}

TEST(OmvlTime, TimeFollowsTheSystemClock) {
  int64_t before = time(nullptr);
  uint64_t t = OMVL_GetTimeService()->Time();
  int64_t after = time(nullptr);
  EXPECT_EQ(t % 10000000, 0u);
  EXPECT_GE(t, OMVL_Time::FromUnixSeconds(before));
  EXPECT_LE(t, OMVL_Time::FromUnixSeconds(after));
}

// Minutes west of UTC, from date's "+hhmm" of the same environment.
int DateBias() {
  std::string z = vxtest::RunShell("date +%z");
  int sign = z[0] == '-' ? -1 : 1;
  int hh = std::stoi(z.substr(1, 2)), mm = std::stoi(z.substr(3, 2));
  return -sign * (hh * 60 + mm);
}

TEST(OmvlTime, BiasMatchesDate) {
  int expected = DateBias();
  EXPECT_EQ(OMVL_GetTimeService()->GetBias(), expected);
  EXPECT_EQ(OMVL_GetTimeService()->GetBias(), expected);  // cached
}

// The bias is read once per process, so each zone gets a process of its own.
TEST(OmvlTime, BiasFollowsTheProcessTimeZone) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  for (const char* tz : {"XYZ+5", "ABC-5:30", "UTC0"}) {
    std::string cmd = std::string("TZ='") + tz + "' '" + self +
                      "' --gtest_filter=OmvlTime.BiasMatchesDate >/dev/null 2>&1";
    EXPECT_EQ(vxtest::RunCommand(cmd), 0) << tz;
  }
}

class LocaleGuard {
 public:
  explicit LocaleGuard(const char* name) : saved_(setlocale(LC_CTYPE, nullptr)) {
    ok_ = setlocale(LC_CTYPE, name) != nullptr;
  }
  ~LocaleGuard() { setlocale(LC_CTYPE, saved_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_;
};

// ---- strings ------------------------------------------------------------

OMVL::CStrings* S() { return OMVL_GetStringsService(); }

TEST(Strings, LengthAndCopies) {
  std::u16string w = W("hello");
  EXPECT_EQ(S()->strlen(STR_TYPE_8BIT, "hello"), 5u);
  EXPECT_EQ(S()->strlen(STR_TYPE_UTF16, w.c_str()), 5u);
  EXPECT_EQ(S()->strlen(3, "hello"), 0u);

  char16_t buf[8];
  std::fill(std::begin(buf), std::end(buf), u'#');
  S()->strcpy(STR_TYPE_UTF16, buf, u"ab");
  EXPECT_EQ(std::u16string(buf), u"ab");
  EXPECT_EQ(buf[3], u'#');
  S()->strcpy(STR_TYPE_UTF16, buf, nullptr);  // nothing for a null source
  EXPECT_EQ(std::u16string(buf), u"ab");

  std::fill(std::begin(buf), std::end(buf), u'#');
  S()->strncpy(STR_TYPE_UTF16, buf, u"ab", 5);
  EXPECT_EQ(std::u16string(buf, 6), std::u16string(u"ab\0\0\0#", 6));
  S()->strncpy(STR_TYPE_UTF16, buf, u"wxyz", 2);
  EXPECT_EQ(std::u16string(buf, 3), std::u16string(u"wx\0", 3));

  S()->strcpy(STR_TYPE_UTF16, buf, u"ab");
  S()->strcat(STR_TYPE_UTF16, buf, u"cd");
  EXPECT_EQ(std::u16string(buf), u"abcd");
  char c8[8] = "ab";
  S()->strcat(STR_TYPE_8BIT, c8, "cd");
  EXPECT_STREQ(c8, "abcd");
}

struct CompareCase {
  const char* a;
  const char* b;
  uint32_t n;
  int cmp, casecmp, ncasecmp, ncmp;
};

TEST(Strings, ComparisonsAgreeAcrossTypes) {
  const CompareCase cases[] = {
      {"abc", "abc", 3, 0, 0, 0, 0},     {"abc", "abd", 3, -1, -1, -1, -1},
      {"abd", "abc", 3, 1, 1, 1, 1},     {"ab", "abc", 3, -1, -1, -1, -1},
      {"abc", "ab", 3, 1, 1, 1, 1},      {"ABC", "abc", 3, -1, 0, 0, -1},
      {"abcX", "abcY", 3, -1, -1, 0, 0}, {"", "", 1, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::u16string a = W(c.a), b = W(c.b);
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(Sign(S()->strcmp(STR_TYPE_8BIT, c.a, c.b)), c.cmp);
    EXPECT_EQ(S()->strcmp(STR_TYPE_UTF16, a.c_str(), b.c_str()), c.cmp);
    EXPECT_EQ(Sign(S()->strcasecmp(STR_TYPE_8BIT, c.a, c.b)), c.casecmp);
    EXPECT_EQ(S()->strcasecmp(STR_TYPE_UTF16, a.c_str(), b.c_str()), c.casecmp);
    EXPECT_EQ(Sign(S()->strncasecmp(STR_TYPE_8BIT, c.a, c.b, c.n)), c.ncasecmp);
    EXPECT_EQ(S()->strncasecmp(STR_TYPE_UTF16, a.c_str(), b.c_str(), c.n), c.ncasecmp);
    EXPECT_EQ(Sign(S()->strncmp(STR_TYPE_8BIT, c.a, c.b, c.n)), c.ncmp);
    EXPECT_EQ(S()->strncmp(STR_TYPE_UTF16, a.c_str(), b.c_str(), c.n), c.ncmp);
  }
}

TEST(Strings, Utf16NcmpComparesBytesInMemoryOrder) {
  // 0x0100 is stored 00 01 and 0x0001 as 01 00: the low byte decides.
  const char16_t a[] = {0x0100, 0}, b[] = {0x0001, 0};
  EXPECT_EQ(S()->strncmp(STR_TYPE_UTF16, a, b, 1), -1);
  EXPECT_EQ(S()->strncmp(STR_TYPE_UTF16, b, a, 1), 1);
  const char16_t c[] = {0x0201, 0}, d[] = {0x0101, 0};
  EXPECT_EQ(S()->strncmp(STR_TYPE_UTF16, c, d, 1), 1);
  // Stops after a shared terminator.
  const char16_t e[] = {'a', 0, 'x'}, f[] = {'a', 0, 'y'};
  EXPECT_EQ(S()->strncmp(STR_TYPE_UTF16, e, f, 3), 0);
}

TEST(Strings, Utf16CompareUsesSingleByteForms) {
  LocaleGuard c("C");
  // Units without a single-byte form in the C locale all read as -1.
  const char16_t a[] = {0x4E2D, 0}, b[] = {0x4E2E, 0};
  EXPECT_EQ(S()->strcmp(STR_TYPE_UTF16, a, b), 0);
  EXPECT_EQ(S()->strcmp(STR_TYPE_UTF16, a, u"a"), -1);
}

TEST(Strings, UnknownTypes) {
  EXPECT_EQ(S()->strcmp(0, "a", "a"), -1);
  EXPECT_EQ(S()->strcasecmp(7, "a", "a"), -1);
  EXPECT_EQ(S()->strncasecmp(7, "a", "a", 1), -1);
  EXPECT_EQ(S()->strncmp(7, "a", "a", 1), -1);
  EXPECT_EQ(S()->strstr(7, "a", "a"), nullptr);
  EXPECT_EQ(S()->strchr(7, "a", 'a'), nullptr);
  EXPECT_EQ(S()->strrchr(7, "a", 'a'), nullptr);
  char buf[4] = "xyz";
  S()->strcpy(7, buf, "ab");
  S()->strncpy(7, buf, "ab", 2);
  S()->strcat(7, buf, "ab");
  EXPECT_STREQ(buf, "xyz");
}

TEST(Strings, Searches) {
  std::u16string t = W("a/b/c");
  const char16_t* s = t.c_str();
  EXPECT_EQ(S()->strchr(STR_TYPE_UTF16, s, '/'), s + 1);
  EXPECT_EQ(S()->strrchr(STR_TYPE_UTF16, s, '/'), s + 3);
  EXPECT_EQ(S()->strchr(STR_TYPE_UTF16, s, 0), nullptr);
  EXPECT_EQ(S()->strrchr(STR_TYPE_UTF16, s, 0), nullptr);
  EXPECT_EQ(S()->strchr(STR_TYPE_UTF16, s, 'x'), nullptr);
  EXPECT_EQ(S()->strchr(STR_TYPE_UTF16, nullptr, 'a'), nullptr);
  EXPECT_EQ(S()->strchr(STR_TYPE_8BIT, nullptr, 'a'), nullptr);
  EXPECT_EQ(S()->strrchr(STR_TYPE_8BIT, nullptr, 'a'), nullptr);
  EXPECT_EQ(S()->strrchr(STR_TYPE_UTF16, u"", 'a'), nullptr);

  EXPECT_EQ(S()->strstr(STR_TYPE_UTF16, s, u"b/c"), s + 2);
  EXPECT_EQ(S()->strstr(STR_TYPE_UTF16, s, u""), s);
  EXPECT_EQ(S()->strstr(STR_TYPE_UTF16, s, u"c/"), nullptr);
  const char16_t* aab = u"aab";
  EXPECT_EQ(S()->strstr(STR_TYPE_UTF16, aab, u"ab"), aab + 1);
  const char* t8 = "a/b/c";
  EXPECT_EQ(S()->strstr(STR_TYPE_8BIT, t8, "b/"), t8 + 2);
}

// ---- masks --------------------------------------------------------------

struct MaskCase {
  const char* name;
  const char* mask;
  bool exact;
  bool match;
};

TEST(Strings, MaskMatching) {
  const MaskCase cases[] = {
      {"readme", "*.*", false, true},  // "*.*" also matches names without a dot
      {"read.me", "*.*", false, true},
      {"readme", "*.*xyz", false, true},    // a mask beginning with "*.*" is "*"
      {"dir/readme", "*.*", false, false},  // but never crosses a separator
      {"a/b", "*", false, false},
      {"a\\b", "*", false, false},
      {"dir/file.txt", "dir/*", false, true},
      {"dir\\file.txt", "dir/*", false, true},
      {"dir/file.txt", "dir\\*", false, true},
      {"dir/sub/file", "dir/*", false, false},
      {"dir/sub/file", "dir/*/file", false, true},
      {"dir/sub/file", "*/file", false, false},  // the run stops at its separator
      {"sub/file", "*/file", false, true},
      {"file.txt", "FILE.TXT", false, true},
      {"FILE.TXT", "file.*", false, true},
      {"file.txt", "f?le.txt", false, true},
      {"f/le.txt", "f?le.txt", false, false},
      {"file", "file?", false, false},
      {"file.txt", "*.doc", false, false},
      {"a.b.c", "*.c", false, true},
      {"abc", "a**c", false, true},
      {"", "*", false, true},
      {"", "?", false, false},
      {"abc", "", false, false},
      {"File.Txt", "file.txt", true, true},
      {"file.txt", "file.tx", true, false},
      {"file.tx", "file.txt", true, false},
      {"file.txt", "*.txt", true, false},
      {"file.txx", "file.txt", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.mask + (c.exact ? " exact" : ""));
    uint32_t want = c.match ? 0 : OMVL::OMVL_E_NO_MORE_ENTRIES;
    EXPECT_EQ(S()->MatchMask(STR_TYPE_8BIT, c.name, c.mask, c.exact), want);
    std::u16string n = W(c.name), m = W(c.mask);
    EXPECT_EQ(S()->MatchMask(STR_TYPE_UTF16, n.c_str(), m.c_str(), c.exact), want);
  }
}

TEST(Strings, MatchnMaskIgnoresTheLengthWithoutTheExactFlag) {
  EXPECT_EQ(S()->MatchnMask(STR_TYPE_8BIT, "file.txt", "*.txt", 2, false), 0u);
  EXPECT_EQ(S()->MatchnMask(STR_TYPE_8BIT, "file.txt", "FILE", 4, true), 0u);
  EXPECT_EQ(S()->MatchnMask(STR_TYPE_8BIT, "file.txt", "FILE", 3, true),
            OMVL::OMVL_E_NO_MORE_ENTRIES);
}

// Beyond ASCII the C library's upper case follows the locale.
TEST(Strings, Utf16MatchFoldsBeyondAscii) {
  LocaleGuard utf8("C.UTF-8");
  if (!utf8.ok()) VX_MISSING() << "no C.UTF-8 locale";
  const char16_t name[] = {0x00E9, '.', 't', 0}, mask[] = {0x00C9, '.', 'T', 0};
  EXPECT_EQ(OmvlMatch16(mask, name), 0);
  EXPECT_EQ(OmvlMatch8("A?C", "abc"), 0);
  EXPECT_EQ(OmvlMatch8("A?C", "abd"), 1);
}

// ---- conversions --------------------------------------------------------

TEST(Convert, DosToUtf16) {
  char16_t out[16];
  uint32_t count = 99;
  EXPECT_EQ(S()->Convert(STR_TYPE_8BIT, "abc", -1, out, 16, &count), 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::u16string(out), u"abc");

  // Only the given length of the source counts.
  EXPECT_EQ(S()->Convert(STR_TYPE_8BIT, "abcdef", 2, out, 16, &count), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(std::u16string(out), u"ab");

  // No room for a terminator: none is written.
  std::fill(std::begin(out), std::end(out), u'#');
  S()->Convert(STR_TYPE_8BIT, "abc", -1, out, 3, &count);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(out[3], u'#');

  // The count pointer may be null.
  EXPECT_EQ(S()->Convert(STR_TYPE_8BIT, "abc", -1, out, 16, nullptr), 0u);
}

TEST(Convert, FailedConversionCopiesThePlainBytes) {
  LocaleGuard c("C");  // bytes above 0x7F have no character here
  char16_t out[8];
  std::fill(std::begin(out), std::end(out), u'#');
  uint32_t count = 99;
  EXPECT_EQ(S()->Convert(STR_TYPE_8BIT, "x\xE9y", -1, out, 8, &count), 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::u16string(out), (std::u16string{u'x', 0x00E9, u'y'}));

  char back[8];
  const char16_t cjk[] = {'a', 0x4E2D, 0};
  S()->Convert(STR_TYPE_UTF16, cjk, -1, back, 8, &count);
  EXPECT_EQ(count, 2u);
  EXPECT_STREQ(back, "a-");  // the low byte of U+4E2D

  // An empty source gives 0 and just a terminator.
  std::fill(std::begin(out), std::end(out), u'#');
  S()->Convert(STR_TYPE_8BIT, "", -1, out, 8, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(out[0], 0);
}

TEST(Convert, ThroughTheLocaleCodePage) {
  LocaleGuard utf8("C.UTF-8");
  if (!utf8.ok()) VX_MISSING() << "no C.UTF-8 locale";
  char16_t out[8];
  uint32_t count = 0;
  S()->Convert(STR_TYPE_8BIT, "\xC3\xA9t\xC3\xA9", -1, out, 8, &count);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::u16string(out), (std::u16string{0x00E9, u't', 0x00E9}));
  char back[8];
  const char16_t src[] = {0x00E9, 't', 0};
  S()->Convert(STR_TYPE_UTF16, src, -1, back, 8, &count);
  EXPECT_EQ(count, 3u);
  EXPECT_STREQ(back, "\xC3\xA9t");
}

TEST(Convert, OnlyTheFirst1024CharactersAreConverted) {
  std::string big(2000, 'a');
  std::vector<char16_t> out(3000);
  uint32_t count = 0;
  S()->Convert(STR_TYPE_8BIT, big.c_str(), -1, out.data(), 3000, &count);
  EXPECT_EQ(count, 1024u);
  EXPECT_EQ(out[1024], 0);
}

TEST(Convert, ToOemAndBack) {
  char out[16];
  uint32_t count = 0;
  EXPECT_EQ(S()->ConvertToOEM(STR_TYPE_UTF16, u"abc.txt", 7, out, 16, &count, true), 0u);
  EXPECT_EQ(count, 7u);
  EXPECT_STREQ(out, "ABC.TXT");

  EXPECT_EQ(S()->ConvertToOEM(STR_TYPE_8BIT, "abc\xE0", 4, out, 16, &count, true), 0u);
  EXPECT_EQ(count, 4u);
  EXPECT_STREQ(out, "ABC\xC0");  // U+00E0 upper-cased by the table

  // Bounded by the destination.
  std::memset(out, '#', sizeof out);
  S()->ConvertToOEM(STR_TYPE_8BIT, "abcdefgh", 8, out, 4, &count, false);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(out[4], '#');

  // The inherited ConvertOEM: 8-bit text into UTF-16, a copy, or -1.
  char16_t wide[8];
  EXPECT_EQ(S()->ConvertOEM(STR_TYPE_UTF16, "abc", -1, wide, 8, &count), 0u);
  EXPECT_EQ(std::u16string(wide), u"abc");
  count = 77;
  char narrow[8];
  EXPECT_EQ(S()->ConvertOEM(STR_TYPE_8BIT, "abc", -1, narrow, 8, &count), 0u);
  EXPECT_STREQ(narrow, "abc");
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(S()->ConvertOEM(5, "abc", -1, narrow, 8, &count), 0xFFFFFFFFu);
}

// ---- inline interface members -------------------------------------------

class Counted : public OMVL::CMemBased {
 public:
  explicit Counted(OMVL::CMemoryManager* mm) : CMemBased(mm) {}
  uint32_t values[5];
};

TEST(Interfaces, MemBasedObjectsLiveInTheirManager) {
  PlainManager mm;
  Counted* c = new (&mm) Counted(&mm);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(mm.mallocs, 1);
  for (uint32_t v : c->values) EXPECT_EQ(v, 0u);  // zeroed memory
  EXPECT_EQ(c->GetMemoryManager(), &mm);
  delete c;
  EXPECT_EQ(mm.frees, 1);

  mm.fail = true;
  EXPECT_EQ(new (&mm) Counted(&mm), nullptr);
}

TEST(Interfaces, ListHead) {
  OMVL::list_head head, a, b, c;
  head.init();
  EXPECT_TRUE(head.is_empty());
  EXPECT_EQ(head.count(), 0u);
  OMVL::list_head::insert_before(&a, &head);  // at the tail
  OMVL::list_head::insert_before(&c, &head);
  OMVL::list_head::insert_after(&b, &a);
  EXPECT_EQ(head.count(), 3u);
  EXPECT_EQ(head.next, &a);
  EXPECT_EQ(a.next, &b);
  EXPECT_EQ(b.next, &c);
  EXPECT_EQ(c.next, &head);
  EXPECT_EQ(head.prev, &c);
  b.remove();
  EXPECT_EQ(b.next, &b);
  EXPECT_EQ(b.prev, &b);
  EXPECT_EQ(a.next, &c);
  EXPECT_EQ(c.prev, &a);
  EXPECT_EQ(head.count(), 2u);
}

TEST(Interfaces, Log2) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 0},   {1, 0},     {2, 1},           {3, 1},
                                                 {512, 9}, {4096, 12}, {0x80000000u, 31}};
  for (auto [x, n] : cases) EXPECT_EQ(OMVL::Log2(x), n) << x;
  EXPECT_EQ(OMVL::GetCharSize(1), 1u);
  EXPECT_EQ(OMVL::GetCharSize(2), 2u);
  EXPECT_EQ(OMVL::GetCharSize(0), 0u);
}

class FakeBlock : public OMVL::CRWBlock {
 public:
  uint32_t ReadBlocks(const uint64_t&, void*, uint32_t) override { return 0; }
  uint32_t WriteBlocks(const uint64_t&, const void*, uint32_t) override { return 0; }
  uint32_t GetBlockSize() override { return size; }
  void SetBlockSize(uint32_t s) override { size = s; }
  uint64_t GetNumberOfBlocks() override { return 0; }
  uint32_t size = 512;
};

TEST(Interfaces, RWBlockDefaultsAndBlockSizeGuard) {
  FakeBlock b;
  uint64_t first = 0;
  uint32_t ret = 5;
  EXPECT_EQ(b.Flush(), 0u);
  EXPECT_FALSE(b.IsReadOnly());
  EXPECT_EQ(b.GetSectorSize(), 512u);
  EXPECT_EQ(b.DiscardBlocks(first, 1), OMVL::OMVL_E_NOT_SUPPORTED);
  EXPECT_EQ(b.Verify(first, 1), 0u);
  EXPECT_EQ(b.SetWait(1), 0u);
  EXPECT_EQ(b.IoControl(1, nullptr, 0, nullptr, 0, &ret), OMVL::OMVL_E_NOT_SUPPORTED);
  {
    OMVL::CRWBlock::CBlockSize guard(&b, 4096);
    EXPECT_EQ(b.size, 4096u);
  }
  EXPECT_EQ(b.size, 512u);
}

class FakeSaver : public OMVL::IRestartSaver {
 public:
  bool IsRunning() override { return false; }
  uint32_t Start() override { return 0; }
  uint32_t Stop() override { return 0; }
  uint32_t QueryDataSpace(uint64_t*) override { return 0; }
  uint32_t AllocData(const uint64_t&) override { return 0; }
  uint32_t FreeData() override { return 0; }
  uint32_t GetDataSize(uint64_t*) override { return 0; }
  uint32_t ReadData(const uint64_t&, uint32_t, void*) override { return 0; }
  uint32_t WriteData(const uint64_t&, uint32_t, void*) override { return 0; }
};

TEST(Interfaces, RestartSaverCountersAreNotSupported) {
  FakeSaver s;
  uint8_t counter = 9;
  EXPECT_EQ(s.ReadCounter(&counter), OMVL::OMVL_E_NOT_SUPPORTED);
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(s.ReadCounter(nullptr), OMVL::OMVL_E_NOT_SUPPORTED);
  EXPECT_EQ(s.WriteCounter(1), OMVL::OMVL_E_NOT_SUPPORTED);
}

class FakeCrypt : public OMVL::ICrypt {
 public:
  void Destroy() override {}
  uint32_t GenKey(const void*, uint32_t, uint32_t blobLen, uint32_t seed) override {
    calls += "gen(" + std::to_string(blobLen) + "," + std::to_string(seed) + ")";
    return genResult;
  }
  uint32_t ChangePwd(const void*, uint32_t) override { return 0; }
  uint32_t SetBlobKey(const void*, uint32_t, const void*, uint32_t len) override {
    calls += "set(" + std::to_string(len) + ")";
    return 0;
  }
  uint32_t GetBlobKey(void*, uint32_t cap, uint32_t* len) override {
    calls += "get(" + std::to_string(cap) + (len ? ",len)" : ",null)");
    return 0;
  }
  uint32_t Encrypt(void*, uint32_t, uint32_t*) override { return 0; }
  uint32_t Decrypt(void*, uint32_t, uint32_t*) override { return 0; }
  std::string calls;
  uint32_t genResult = 0;
};

TEST(Interfaces, CryptInlineMembers) {
  FakeCrypt c;
  char blob[100];
  EXPECT_EQ(c.MakeBlobKey("pw", 2, blob, 100), 0u);
  EXPECT_EQ(c.calls, "gen(100,0)get(100,null)");
  c.calls.clear();
  c.genResult = OMVL::OMVL_E_BAD_PARAMETER;
  EXPECT_EQ(c.MakeBlobKey("pw", 2, blob, 99), OMVL::OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(c.calls, "gen(99,0)");
  c.calls.clear();
  EXPECT_EQ(c.CheckBlobKey("pw", 2, blob, 100), 0u);
  EXPECT_EQ(c.calls, "set(100)");
  EXPECT_EQ(c.SetIV(blob, 8), OMVL::OMVL_E_NOT_SUPPORTED);
}

}  // namespace
