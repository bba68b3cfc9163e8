// SPDX-License-Identifier: GPL-2.0-or-later
// The OS layer: files, events and semaphores, the locale's code set and
// conversions, narrow and wide strings, and drives without a drive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "obr/os/OsWrap.h"
#include "obr/testing/fakedrive.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

using namespace obrtest;

namespace {

// Swaps the process's three locale variables for a scope. The constructor saves and replaces them
// and the destructor puts them back, so an object has to stay alive around every call that should
// see its values.
class EnvVars {
 public:
  EnvVars(std::initializer_list<std::pair<const char*, const char*>> values) {
    // All three are unset first. Otherwise a value inherited from the shell would still be there
    // for a variable the caller leaves out.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* v = ::getenv(name);
      // An empty optional means the variable did not exist, which differs from one set to an empty
      // string. The destructor needs the difference to choose between setenv and unsetenv.
      saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
      ::unsetenv(name);
    }
    // A null value leaves its variable unset, so a table can pass nullptr for "not there", while
    // "" is really set as an empty string.
    for (auto& [name, value] : values)
      if (value) ::setenv(name, value, 1);
  }
  ~EnvVars() {
    for (auto& [name, value] : saved_)
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(OsWrapFile, ShortReadKeepsWhatWasRead) {
  vxtest::TempDir dir;
  std::string content(100, 'x');
  // The last byte differs from the others, so finding it at index 99 shows that the tail of the
  // file arrived in its place.
  content[99] = 'y';
  vxtest::WriteFileBytes(dir.file("a"), content);
  _OBR_FILE_HANDLE f;
  ASSERT_EQ(OsWrap_CreateFile(&f, dir.file("a").c_str(), 1), 0);
  EXPECT_STREQ(f.path, dir.file("a").c_str());
  std::vector<char> buf(2048, 0);
  // 2048 bytes are asked of a file of 100. The status reports the shortfall, the 100 bytes are
  // delivered, and the zero still at buf[100] shows that nothing was stored behind them.
  EXPECT_EQ(OsWrap_ReadFile(&f, buf.data(), 2048), OBR_STATUS_SHORT_TRANSFER);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(buf[99], 'y');
  EXPECT_EQ(buf[100], 0);
  EXPECT_EQ(OsWrap_ReadFile(&f, buf.data(), 1), OBR_STATUS_SHORT_TRANSFER);  // at the end
  EXPECT_EQ(OsWrap_DestroyFile(&f), 0);
}

TEST(OsWrapFile, HighOffsetsAreUnsigned) {
  vxtest::TempDir dir;
  _OBR_FILE_HANDLE f;
  ASSERT_EQ(OsWrap_CreateFileEx(&f, dir.file("s").c_str(), 2, 1, 1), 0);
  int32_t high = 0;
  // The low half travels as a signed 32-bit value, and 0x80000000 is negative there. Sign
  // extension would spoil the offset; taken as unsigned it is 2^31 = 2147483648.
  ASSERT_EQ(OsWrap_SetFilePointer(&f, static_cast<int32_t>(0x80000000u), &high), 0);
  EXPECT_EQ(::lseek(f.fd, 0, SEEK_CUR), 2147483648LL);
  high = 1;
  // The high half counts units of 2^32, so 1 and 16 give 4294967296 + 16 = 4294967312.
  ASSERT_EQ(OsWrap_SetFilePointer(&f, 16, &high), 0);
  EXPECT_EQ(::lseek(f.fd, 0, SEEK_CUR), 4294967312LL);
  // Without a high half the low half is the whole offset.
  ASSERT_EQ(OsWrap_SetFilePointer(&f, 5, nullptr), 0);
  EXPECT_EQ(::lseek(f.fd, 0, SEEK_CUR), 5);
  // Seeking past the end does not lengthen a file; this write does. Three bytes at offset 5 make
  // it 8 bytes long.
  EXPECT_EQ(OsWrap_WriteFile(&f, "abc", 3), 0);
  OsWrap_DestroyFile(&f);
  uint32_t hi = 9, lo = 9, units = 9;
  // With a unit of 4 bytes the 8-byte file counts 2 units. The outputs start at 9, so each one
  // must really be stored.
  ASSERT_EQ(OsWrap_GetFileSize(dir.file("s").c_str(), 4, &hi, &lo, &units), 0);
  EXPECT_EQ(hi, 0u);
  EXPECT_EQ(lo, 8u);
  EXPECT_EQ(units, 2u);
}

TEST(OsWrapFile, OpenModes) {
  vxtest::TempDir dir;
  const std::string path = dir.file("m");
  _OBR_FILE_HANDLE f;
  // Disposition 1: the file must exist.
  EXPECT_EQ(OsWrap_CreateFile(&f, path.c_str(), 1), ENOENT);
  // A failed open leaves -1 in the handle rather than whatever was there before.
  EXPECT_EQ(f.fd, -1);
  // Anything else creates it; write only.
  ASSERT_EQ(OsWrap_CreateFileEx(&f, path.c_str(), 2, 0, 1), 0);
  // The ten bytes give the later reopening something to lose: if opening truncated the file, its
  // size would end up as 2.
  EXPECT_EQ(OsWrap_WriteFile(&f, "0123456789", 10), 0);
  char c;
  EXPECT_NE(OsWrap_ReadFile(&f, &c, 1), 0);  // not open for reading
  OsWrap_DestroyFile(&f);
  // An existing file is never truncated.
  ASSERT_EQ(OsWrap_CreateFileEx(&f, path.c_str(), 2, 1, 1), 0);
  EXPECT_EQ(OsWrap_WriteFile(&f, "ab", 2), 0);
  OsWrap_DestroyFile(&f);
  // Two bytes were written over the start of ten, so the size stays 10.
  EXPECT_EQ(vxtest::ReadFileBytes(path).size(), 10u);
  // Read only: writing fails with the system's answer.
  ASSERT_EQ(OsWrap_CreateFile(&f, path.c_str(), 1), 0);
  EXPECT_EQ(OsWrap_WriteFile(&f, "x", 1), EBADF);
  OsWrap_DestroyFile(&f);
  EXPECT_EQ(OsWrap_DeleteFile(path.c_str()), 0);
  // The second deletion finds nothing, which proves that the first one removed the file.
  EXPECT_EQ(OsWrap_DeleteFile(path.c_str()), ENOENT);
  // A path the handle cannot keep is refused.
  const std::string longPath = dir.path() + "/" + std::string(1100, 'n');
  // The status is the library's own and not the system's ENAMETOOLONG, so the length is checked
  // before the system is asked to open anything.
  EXPECT_EQ(OsWrap_CreateFileEx(&f, longPath.c_str(), 2, 1, 1), OBR_STATUS_INVALID);
}

TEST(OsWrapFile, WidePathsAreConverted) {
  vxtest::TempDir dir;
  // The narrow form of a wide path depends on the locale's code set. UTF-8 is fixed here so that
  // the expected bytes do not depend on the machine.
  EnvVars env({{"LC_ALL", "C.UTF-8"}});
  const std::string path = dir.file("\xC3\xA9t\xC3\xA9");
  std::u16string wide;
  // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended into a
  // 0xFFxx unit.
  for (char ch : dir.path() + "/") wide += static_cast<char16_t>(static_cast<unsigned char>(ch));
  wide += u"\u00E9t\u00E9";
  _OBR_FILE_HANDLE f;
  ASSERT_EQ(OsWrap_CreateFileExW(&f, wide.c_str(), 2, 1, 1), 0);
  // The handle keeps the converted path: each U+00E9 has become the two bytes C3 A9. The access()
  // call below then finds the file under that name.
  EXPECT_STREQ(f.path, path.c_str());
  OsWrap_DestroyFile(&f);
  EXPECT_EQ(::access(path.c_str(), F_OK), 0);
}

// Tells whether a wait on the object is still blocked after `ms` milliseconds. A blocked waiter is
// then released by a signal of its own, which that wait consumes, so the object is unsignalled
// again afterwards.
bool WaitsLongerThan(_OBR_EVENT_HANDLE* event, int ms, bool semaphore = false) {
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    semaphore ? OsWrap_WaitSemaphore(event) : OsWrap_WaitEvent(event);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  const bool blocked = !done;
  // Signalling only a blocked waiter matters: a signal sent after the wait had returned would stay
  // in the object and upset the caller's next check. Without it, join() would hang.
  if (blocked) semaphore ? OsWrap_SignalSemaphore(event) : OsWrap_SetEvent(event);
  waiter.join();
  return blocked;
}

TEST(OsWrapEvent, SetTwiceWakesOnce) {
  _OBR_EVENT_HANDLE e;
  ASSERT_EQ(OsWrap_CreateEvent(&e), 0);
  EXPECT_TRUE(WaitsLongerThan(&e, 30));  // a new event is not signalled
  EXPECT_EQ(OsWrap_SetEvent(&e), 0);
  EXPECT_EQ(OsWrap_SetEvent(&e), 0);
  EXPECT_EQ(OsWrap_WaitEvent(&e), 0);  // at once
  // The one successful wait used up both Set calls, so an event holds at most one signal.
  EXPECT_TRUE(WaitsLongerThan(&e, 30));
  EXPECT_EQ(OsWrap_DestroyEvent(&e), 0);
}

TEST(OsWrapEvent, Reset) {
  _OBR_EVENT_HANDLE e;
  ASSERT_EQ(OsWrap_CreateEvent(&e), 0);
  EXPECT_EQ(OsWrap_ResetEvent(&e), 0);  // unsignalled: at once
  OsWrap_SetEvent(&e);
  EXPECT_EQ(OsWrap_ResetEvent(&e), 0);
  // The signal set before the reset is gone, so a new wait has to block.
  EXPECT_TRUE(WaitsLongerThan(&e, 30));
  OsWrap_DestroyEvent(&e);
}

TEST(OsWrapEvent, EventsArePrivate) {
  _OBR_EVENT_HANDLE a, b;
  ASSERT_EQ(OsWrap_CreateEvent(&a), 0);
  ASSERT_EQ(OsWrap_CreateEvent(&b), 0);
  EXPECT_NE(a.semaphore, b.semaphore);
  OsWrap_SetEvent(&a);
  EXPECT_TRUE(WaitsLongerThan(&b, 20));
  // The signal in `a` was neither lost nor shared while `b` was being waited for.
  EXPECT_EQ(OsWrap_WaitEvent(&a), 0);
  OsWrap_DestroyEvent(&a);
  OsWrap_DestroyEvent(&b);
}

// Unlike an event, a semaphore remembers each signal: three signals let three waits pass, and the
// fourth blocks.
TEST(OsWrapSemaphore, Counts) {
  _OBR_EVENT_HANDLE s;
  ASSERT_EQ(OsWrap_CreateSemaphore(&s), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(OsWrap_SignalSemaphore(&s), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(OsWrap_WaitSemaphore(&s), 0);
  EXPECT_TRUE(WaitsLongerThan(&s, 30, true));
  EXPECT_EQ(OsWrap_DestroySemaphore(&s), 0);
}

// Does nothing, but has to be installed: the default action of SIGUSR1 ends the process, and an
// ignored signal would not interrupt a wait.
void NoteSignal(int) {}

TEST(OsWrapEvent, InterruptedWaitIsLoggedAndWaitedAgain) {
  FakeDrives port;  // catches the log line
  struct sigaction action {};
  action.sa_handler = NoteSignal;  // no SA_RESTART: the wait is interrupted
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  _OBR_EVENT_HANDLE e;
  ASSERT_EQ(OsWrap_CreateEvent(&e), 0);
  // -1 stands for "the wait has not returned yet", as the wait itself is expected to give 0.
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = OsWrap_WaitEvent(&e); });
  // A signal interrupts the wait only once the waiter is in it: signal
  // until the first interruption is logged.
  for (int i = 0; i < 500 && port.logCount == 0; ++i) {
    ::pthread_kill(waiter.native_handle(), SIGUSR1);
    // The pause paces the signals and bounds the loop: 500 rounds of 10 ms give up after about
    // five seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(result, -1);  // still waiting
  OsWrap_SetEvent(&e);
  waiter.join();
  EXPECT_EQ(result, 0);
  ASSERT_GE(port.logLines.size(), 1u);
  // errno 4 is EINTR. Several signals may land before the loop sees the first log line, so more
  // than one line is allowed, but each must read the same.
  for (const std::string& line : port.logLines) EXPECT_EQ(line, "WaitEvent sem_wait errno=4\n");
  OsWrap_DestroyEvent(&e);
  ::sigaction(SIGUSR1, &previous, nullptr);
}

// Thread body for the test below: setting the event it was handed is the sign that it ran, since
// the creating call gives back nothing to join.
int RunOnce(void* p) {
  auto* flag = static_cast<_OBR_EVENT_HANDLE*>(p);
  return OsWrap_SetEvent(flag);
}

TEST(OsWrapThread, StartsAndRuns) {
  _OBR_EVENT_HANDLE e;
  ASSERT_EQ(OsWrap_CreateEvent(&e), 0);
  ASSERT_EQ(OsWrap_CreateThread(RunOnce, &e), 0);
  EXPECT_EQ(OsWrap_WaitEvent(&e), 0);
  OsWrap_DestroyEvent(&e);
  EXPECT_NE(OsWrap_CurrentThreadId(), 0u);
}

TEST(OsWrapDevice, NoDriveForAnyNumber) {
  FakeDrives port;  // no drive present
  for (int n = 0; n <= 40; ++n) {
    _OBR_DEVICE_HANDLE h;
    // Filled with garbage first, so the zeros and the -1 below must come from OsWrap_CreateDevice,
    // even though it fails.
    std::memset(&h, 0x5A, sizeof h);
    EXPECT_EQ(OsWrap_CreateDevice(&h, n), OBR_STATUS_NO_DEVICE);
    EXPECT_EQ(h.fd, -1);
    for (uint32_t word : h.reserved) EXPECT_EQ(word, 0u);
  }
  // A handle without a drive sends nothing and says so.
  _OBR_DEVICE_HANDLE h;
  OsWrap_CreateDevice(&h, 0);
  uint8_t cdb[6] = {}, sense[32], ini = 7, tgt = 7;
  EXPECT_EQ(OsWrap_ExecuteCDB(&h, cdb, 6, sense, 32, nullptr, 0, &ini, &tgt, 0),
            OBR_STATUS_NO_DEVICE);
  // A sense length of 18 instead of 32 is refused as invalid although there is no drive either, so
  // the arguments are checked before the drive.
  EXPECT_EQ(OsWrap_ExecuteCDB(&h, cdb, 6, sense, 18, nullptr, 0, &ini, &tgt, 0),
            OBR_STATUS_INVALID);
  // Both outputs started at 7: they are cleared even when no command goes out.
  EXPECT_EQ(ini, 0);
  EXPECT_EQ(tgt, 0);
  EXPECT_TRUE(port.sent.empty());
}

// The code set is the text behind the last dot, so "a.b.c" gives "c". LC_ALL comes before
// LC_CTYPE, and that before LANG, but empty values are passed over, and so is the dotless "C" in
// LC_ALL when LC_CTYPE has a dot. With no dot anywhere, LANG's plain "C" or "POSIX" is the answer,
// and with nothing set it is null.
TEST(OsWrapLocale, CodeSetName) {
  struct Case {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    const char* expected;
  } cases[] = {
      {nullptr, nullptr, "de_DE.ISO-8859-1", "ISO-8859-1"},
      {nullptr, nullptr, "en_US.UTF-8", "UTF-8"},
      {nullptr, nullptr, "POSIX", "POSIX"},
      {nullptr, nullptr, "C", "C"},
      {nullptr, nullptr, nullptr, nullptr},
      {"C", "fr_FR.UTF-8", "de_DE.ISO-8859-1", "UTF-8"},
      {"", "", "ja_JP.EUC-JP", "EUC-JP"},
      {"a.b.c", "x.y", nullptr, "c"},
  };
  for (const Case& c : cases) {
    EnvVars env({{"LC_ALL", c.lcAll}, {"LC_CTYPE", c.lcCtype}, {"LANG", c.lang}});
    const char* name = GetLocaleName();
    if (!c.expected)
      EXPECT_EQ(name, nullptr);
    else
      EXPECT_STREQ(name, c.expected);
  }
}

TEST(OsWrapIconv, ConversionsFollowTheLocale) {
  TraceCapture trace;
  {
    EnvVars env({{"LANG", "C.UTF-8"}});
    char narrow[256];
    // One, two and three bytes of UTF-8 for the three characters, so both directions cover more
    // than plain ASCII.
    ASSERT_EQ(OsWrap_WideStringToString(narrow, u"A\u00E9\u20AC"), 0);
    EXPECT_STREQ(narrow, "A\xC3\xA9\xE2\x82\xAC");
    char16_t wide[128];
    ASSERT_EQ(OsWrap_StringToWideString(wide, "A\xC3\xA9\xE2\x82\xAC"), 0);
    EXPECT_EQ(std::u16string(wide), u"A\u00E9\u20AC");

    // 255 bytes fit, 256 do not; what fits is kept.
    std::u16string fits(255, u'a');
    // The target holds 256 bytes, one of them for the terminator, which leaves 255.
    ASSERT_EQ(OsWrap_WideStringToString(narrow, fits.c_str()), 0);
    EXPECT_EQ(std::strlen(narrow), 255u);
    std::u16string tooLong(256, u'b');
    EXPECT_EQ(OsWrap_WideStringToString(narrow, tooLong.c_str()), E2BIG);
    EXPECT_EQ(std::strlen(narrow), 255u);
    EXPECT_EQ(trace.Count("OsWrap_WideStringToString() : iconv(2,<"), 1u);

    // 127 units fit the wide side, 128 do not.
    EXPECT_EQ(OsWrap_StringToWideString(wide, std::string(127, 'c').c_str()), 0);
    EXPECT_EQ(std::u16string(wide).size(), 127u);
    // A marker to recognise the old content by. The wide direction leaves its target alone on
    // failure, whereas the narrow one keeps what fitted.
    wide[0] = u'z';
    EXPECT_EQ(OsWrap_StringToWideString(wide, std::string(128, 'c').c_str()), E2BIG);
    EXPECT_EQ(wide[0], u'z');  // untouched after a failure
  }
  {
    EnvVars env({{"LANG", "de_DE.ISO-8859-1"}});
    char narrow[256];
    ASSERT_EQ(OsWrap_WideStringToString(narrow, u"\u00E9"), 0);
    EXPECT_STREQ(narrow, "\xE9");
  }
  {
    EnvVars env({});  // no code set anywhere
    char narrow[256];
    char16_t wide[128];
    // Drops the lines of the earlier blocks, so that the count below covers only the two calls
    // made without a code set.
    trace.pieces.clear();
    EXPECT_NE(OsWrap_WideStringToString(narrow, u"x"), 0);
    EXPECT_NE(OsWrap_StringToWideString(wide, "x"), 0);
    EXPECT_EQ(trace.Count("iconv_open() failed"), 1u);
  }
}

TEST(OsWrapString, WideStrings) {
  char16_t buf[16];
  EXPECT_EQ(OsWrap_WideStringCompare(nullptr, nullptr), -1);
  EXPECT_EQ(OsWrap_WideStringCompare(nullptr, u"a"), -1);
  EXPECT_EQ(OsWrap_WideStringCompare(u"a", nullptr), 1);
  EXPECT_EQ(OsWrap_WideStringCompare(u"ab", u"ab"), 0);
  // As a signed 16-bit value 0xFFFF would be -1 and sort before 'a'.
  EXPECT_GT(OsWrap_WideStringCompare(u"\xFFFF", u"a"), 0);  // units are unsigned
  EXPECT_LT(OsWrap_WideStringCompare(u"a", u"ab"), 0);
  EXPECT_EQ(OsWrap_WideStringLength(nullptr), 0u);
  EXPECT_EQ(OsWrap_WideStringLength(u"abc"), 3u);

  EXPECT_EQ(OsWrap_WideStringCopy(nullptr, u"a"), nullptr);
  EXPECT_EQ(OsWrap_WideStringCopy(buf, nullptr), buf);
  OsWrap_WideStringCopy(buf, u"hello");
  EXPECT_EQ(std::u16string(buf), u"hello");
  OsWrap_WideStringSizedCopy(buf, u"hello", 3);
  EXPECT_EQ(std::u16string(buf), u"hel");

  // The reversed copies swap the bytes of each unit: 'A' is 0x0041 and is stored as 0x4100. The
  // result counts the units without the terminator.
  EXPECT_EQ(OsWrap_WideStringReversedCopy(buf, u"AB"), 2u);
  EXPECT_EQ(buf[0], 0x4100);
  EXPECT_EQ(buf[2], 0);
  std::memset(buf, 0x77, sizeof buf);
  // When the limit cuts the source, the result counts the terminator too: 3 units and 1 give 4.
  // When the source ends first, as "ab" does below, it is just the 2 units.
  EXPECT_EQ(OsWrap_WideStringSizedReversedCopy(buf, u"abcde", 3), 4u);
  EXPECT_EQ(buf[2], 0x6300);
  EXPECT_EQ(buf[3], 0);
  EXPECT_EQ(OsWrap_WideStringSizedReversedCopy(buf, u"ab", 3), 2u);
  EXPECT_EQ(buf[2], 0);

  // The fill is byte-swapped as well, so a space is stored as 0x2000. The pointer returned is that
  // of the terminator, where more text can follow.
  char16_t* end = OsWrap_FillWideString(buf, u' ', 4);
  EXPECT_EQ(end, buf + 4);
  EXPECT_EQ(buf[3], 0x2000);
  EXPECT_EQ(*end, 0);

  // The byte E9 becomes 0x00E9 and then 0xE900. Sign extension would have put 0xFF in the other
  // half.
  EXPECT_EQ(OsWrap_StringToSizedWideString(buf, "\xE9z", 5), 2u);
  EXPECT_EQ(buf[0], 0xE900);
  EXPECT_EQ(buf[1], 0x7A00);
  EXPECT_EQ(OsWrap_StringToSizedWideString(buf, "abcdef", 2), 3u);
  EXPECT_EQ(buf[2], 0);

  char d[16];
  // Characters outside the permitted set turn into underscores, here '-' and U+0141. One character
  // is stored per unit, so the end lies 9 behind the start.
  char* dend = OsWrap_WideStringToDString(d, u"Ab_9.;-\u0141x");
  EXPECT_STREQ(d, "Ab_9.;__x");
  EXPECT_EQ(dend, d + 9);
  // The same replacement in the other direction turns the space into an underscore. These units
  // are not byte-swapped.
  char16_t* wend = OsWrap_DStringToWideString(buf, "a b;1");
  EXPECT_EQ(std::u16string(buf), u"a_b;1");
  EXPECT_EQ(wend, buf + 5);
}

TEST(OsWrapString, NarrowStrings) {
  char buf[8];
  std::memset(buf, 'q', sizeof buf);
  // Works as strncpy does: the rest of the count is filled with zeros, and the bytes behind it
  // stay as they were.
  OsWrap_StringSizedCopy(buf, "ab", 5);
  EXPECT_EQ(std::memcmp(buf, "ab\0\0\0qqq", 8), 0);
  std::memset(buf, 'q', sizeof buf);
  OsWrap_StringSizedCopy(buf, "abcdef", 3);
  EXPECT_EQ(std::memcmp(buf, "abcq", 4), 0);  // no terminator
  char up[] = "Mixed 1a";
  EXPECT_STREQ(OsWrap_StringUpRegister(up), "MIXED 1A");
  EXPECT_EQ(OsWrap_StringUpRegister(nullptr), nullptr);
  EXPECT_EQ(OsWrap_StringLength("four"), 4u);
  EXPECT_STREQ(OsWrap_StringString("haystack", "st"), "stack");
  EXPECT_EQ(OsWrap_StringString("haystack", "x"), nullptr);
}

TEST(OsWrapMisc, GuidText) {
  char text[64];
  OsWrap_FormatGUID(text, sizeof text, "FILENAME.BIN", 0x12);
  const std::string s(text);
  // Twelve characters of name, a dash, eight hex digits, a dash and eight more make 30.
  ASSERT_EQ(s.size(), 12u + 1 + 8 + 1 + 8);
  EXPECT_EQ(s.substr(0, 22), "FILENAME.BIN-00000012-");
  // The last eight digits are checked for their form only; the test does not pin their value.
  for (char c : s.substr(22)) EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << s;
  char small[8];
  std::memset(small, 'q', sizeof small);
  OsWrap_FormatGUID(small, sizeof small, "ABCDEFGHIJ", 1);
  EXPECT_EQ(std::memcmp(small, "ABCDEFGH", 8), 0);  // cut, not terminated
  uint32_t x;
  // A null output pointer is refused, even for a path that exists.
  EXPECT_EQ(OsWrap_GetDiskFreeSpace("/", nullptr, &x, &x, &x), OBR_STATUS_INVALID);
  EXPECT_EQ(OsWrap_GetDiskFreeSpace("/", &x, &x, &x, &x), 0);
}

}  // namespace
