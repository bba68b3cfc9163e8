// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's small services a host asks through action codes, driven as
// the host drives them (stubInit, stubAct with blocks): an object's two
// comments, the free space of a host folder (stat -f is the judge), the
// scrambled form of a stored password, the conversions between drive
// locators and location strings with the release of the memory they hand
// out, the archive database's place, and a log file emptied.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actblocks_services.h"
#include "engine/api/actcodes.h"
#include "engine/api/vdlocator.h"
#include "engine/base/comment.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/archdirbinding.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/passwordscramble.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "polder/pwdfield.h"
#include "testsupport/command.h"
#include "testsupport/files.h"

namespace servicehandlers_test {

namespace {

constexpr uint32_t kSetComment = Code(ActCode::setComment),
                   kSetComment2 = Code(ActCode::setComment2), kGetComment = 316, kGetComment2 = 317;
constexpr uint32_t kSaveArchiveDb = Code(ActCode::saveArchiveDB),
                   kSetArchiveDbPath = Code(ActCode::setArchiveDBPath),
                   kFreeMemory = Code(ActCode::freeStubMemory);
constexpr uint32_t kPassword = Code(ActCode::encryptDecryptPassword),
                   kLocatorToText = Code(ActCode::locatorToText),
                   kTextToLocator = Code(ActCode::textToLocator);
constexpr uint32_t kFlushLogs = Code(ActCode::flushLogs),
                   kFreeSpace = Code(ActCode::getDeviceFreeSpace),
                   kTruncateLog = Code(ActCode::truncateLog);

class ServiceActions : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  }
  void TearDown() override {
    polder::SetPwdFieldKey("");
    EngineTest::TearDown();
  }

  static _OBJECT_COMMENT Comment(uint64_t handle, void* data, uint32_t length, uint32_t kind) {
    _OBJECT_COMMENT c{};
    c.IdLow = static_cast<uint32_t>(handle);
    c.IdHigh = static_cast<uint32_t>(handle >> 32);
    c.Data = data;
    c.Length = length;
    c.Kind = kind;
    return c;
  }
  static std::string Scramble(const std::string& password, uint32_t* rc = nullptr) {
    _PASSWORD_TRANSFORM t{};
    std::strncpy(t.text, password.c_str(), sizeof t.text - 1);
    t.scramble = 1;
    const uint32_t r = stubAct(0, kPassword, &t, sizeof t);
    if (rc) *rc = r;
    return t.text;
  }
  static std::string Unscramble(const std::string& text, uint32_t* rc) {
    _PASSWORD_TRANSFORM t{};
    std::strncpy(t.text, text.c_str(), sizeof t.text - 1);
    *rc = stubAct(0, kPassword, &t, sizeof t);
    return t.text;
  }
};

// The two comments of an object are its own: each set and read apart, read
// back byte for byte, and a buffer too small is told the size it needs.
TEST_F(ServiceActions, AnObjectKeepsTwoCommentsOfItsOwn) {
  const uint64_t handle = HandleOf(CStubMan::m_pMan);
  ASSERT_NE(handle, 0u);
  char first[] = "first comment", second[] = "the second one, longer";
  _OBJECT_COMMENT c = Comment(handle, first, sizeof first, 7);
  ASSERT_EQ(stubAct(0, kSetComment, &c, sizeof c), 0u);
  c = Comment(handle, second, sizeof second, 9);
  ASSERT_EQ(stubAct(0, kSetComment2, &c, sizeof c), 0u);
  std::memset(first, 0, sizeof first);  // the object keeps its own copy
  const struct {
    uint32_t code;
    const char* text;
    uint32_t kind;
  } reads[] = {{kGetComment, "first comment", 7}, {kGetComment2, "the second one, longer", 9}};
  for (const auto& r : reads) {
    char small[4] = {};
    c = Comment(handle, small, sizeof small, 0);
    EXPECT_EQ(stubAct(0, r.code, &c, sizeof c), JRV_E_NO_MEMORY) << r.code;
    EXPECT_EQ(c.Length, std::strlen(r.text) + 1);
    std::vector<char> out(64, 'x');
    c = Comment(handle, out.data(), static_cast<uint32_t>(out.size()), 0);
    ASSERT_EQ(stubAct(0, r.code, &c, sizeof c), 0u) << r.code;
    EXPECT_STREQ(out.data(), r.text);
    EXPECT_EQ(c.Kind, r.kind);
  }
  // A handle that names nothing, a stale one and a short block.
  for (uint64_t bad : {uint64_t{0}, uint64_t{0xFFFFFFF0}}) {
    c = Comment(bad, second, sizeof second, 1);
    EXPECT_EQ(stubAct(0, kSetComment, &c, sizeof c), JRV_E_BAD_PARAMETER) << bad;
  }
  c = Comment(handle, second, sizeof second, 1);
  EXPECT_EQ(stubAct(0, kSetComment, &c, sizeof c - 1), JRV_E_NOT_SUPPORTED);
}

// The free space of a folder's file system as stat -f counts it (free
// blocks, the superuser's too, times the block size), within what other
// programs may write meanwhile; a path without its end in the field is
// refused.
TEST_F(ServiceActions, TheFreeSpaceOfAFolderIsWhatStatCounts) {
  _DEVICE_FREE_SPACE q{};
  const std::string file = work_.path() + "/some.file";
  std::strncpy(q.path, file.c_str(), sizeof q.path - 1);
  q.freeBytes = 1;
  ASSERT_EQ(stubAct(0, kFreeSpace, &q, sizeof q), 0u);
  std::istringstream stat(
      vxtest::RunShell("stat -f -c '%f %S' " + vxtest::ShellQuote(work_.path())));
  uint64_t blocks = 0, size = 0;
  stat >> blocks >> size;
  ASSERT_GT(size, 0u);
  const double expected = static_cast<double>(blocks) * static_cast<double>(size);
  EXPECT_NEAR(static_cast<double>(uint64_t{q.freeBytes}), expected, 512.0 * 1024 * 1024);
  EXPECT_GT(uint64_t{q.freeBytes}, 0u);

  std::memset(q.path, 'a', sizeof q.path);
  EXPECT_EQ(stubAct(0, kFreeSpace, &q, sizeof q), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(stubAct(0, kFreeSpace, &q, sizeof q - 1), JRV_E_BAD_PARAMETER);
}

// A password comes back from its scrambled form as at most its first 13
// characters; the scrambled form is 32 lowercase digits whose first three
// bytes are the clear filler (128 to 254), new filler every time; a text
// that is not such a form is refused and left alone.
TEST_F(ServiceActions, APasswordComesBackFromItsScrambledForm) {
  const struct {
    const char* password;
    const char* back;
  } cases[] = {{"secret", "secret"},
               {"", ""},
               {"thirteen char", "thirteen char"},
               {"a password of 20 ch", "a password of"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    uint32_t rc = 1;
    const std::string scrambled = Scramble(c.password, &rc);
    ASSERT_EQ(rc, 0u);
    ASSERT_EQ(scrambled.size(), 32u);
    EXPECT_EQ(scrambled.find_first_not_of("0123456789abcdef"), std::string::npos);
    for (int i = 0; i < 3; ++i) {
      const unsigned long filler = std::strtoul(scrambled.substr(2 * i, 2).c_str(), nullptr, 16);
      EXPECT_GE(filler, 128u);
      EXPECT_LE(filler, 254u);
    }
    EXPECT_EQ(Unscramble(scrambled, &rc), c.back);
    EXPECT_EQ(rc, 0u);
  }
  std::set<std::string> forms;
  for (int i = 0; i < 8; ++i) forms.insert(Scramble("same"));
  EXPECT_GT(forms.size(), 1u) << "the filler is random";

  for (const char* bad : {"0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdeg",
                          "0123456789abcdef0123456789abcdef0"}) {
    uint32_t rc = 0;
    EXPECT_EQ(Unscramble(bad, &rc), bad);
    EXPECT_EQ(rc, JRV_E_OPERATION_FAILED) << bad;
  }
  _PASSWORD_TRANSFORM t{};
  EXPECT_EQ(stubAct(0, kPassword, &t, sizeof t - 1), JRV_E_NOT_SUPPORTED);
  EXPECT_EQ(stubAct(0, kPassword, nullptr, sizeof t), JRV_E_OPERATION_FAILED);
}

// The cipher's key is the container library's key setting: a form made
// under one key does not open under another, and opens again under its
// own. The password itself reaches no log.
TEST_F(ServiceActions, TheKeyIsASettingAndNoLogHoldsThePassword) {
  const std::string password = "Pa55-unique-x";
  const std::string scrambled = Scramble(password);
  ASSERT_TRUE(polder::SetPwdFieldKey("another key"));
  uint32_t rc = 0;
  EXPECT_NE(Unscramble(scrambled, &rc), password);
  ASSERT_TRUE(polder::SetPwdFieldKey(""));
  EXPECT_EQ(Unscramble(scrambled, &rc), password);
  stubDone();
  const std::string found = vxtest::RunShell("grep -rl -F " + vxtest::ShellQuote(password) + " " +
                                             vxtest::ShellQuote(work_.path()) + " 2>/dev/null");
  EXPECT_EQ(found, "");
}

// The direct transform keeps to its buffer: too small a buffer is refused
// before anything is written.
TEST(PasswordScramble, ABufferTooSmallIsRefused) {
  char text[kScrambledPasswordBytes - 1] = "short";
  EXPECT_FALSE(EncryptDecryptPassword(text, sizeof text, PasswordTransform::scramble));
  EXPECT_STREQ(text, "short");
  EXPECT_FALSE(EncryptDecryptPassword(nullptr, 64, PasswordTransform::unscramble));
}

_LOCATOR_TEXT AgentLocator(const char* reference) {
  _LOCATOR_TEXT b{};
  b.locator.kind = VDL_REMOTE_AGENT;
  std::strncpy(b.locator.agent.reference, reference, sizeof b.locator.agent.reference - 1);
  return b;
}

// A locator becomes its location string in memory the engine hands out,
// and the string becomes the same locator again; the memory is released
// once, and only memory the engine handed out is released.
TEST_F(ServiceActions, LocatorsAndLocationStringsRoundTrip) {
  const struct {
    uint32_t kind;
    const char* in;
    const char* textStart;
  } cases[] = {{VDL_FILE, "/images/disk one.vhd", "/images/disk one.vhd"},
               {VDL_REMOTE_AGENT, "qrm://agent7/ref", "plugin://{"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    _LOCATOR_TEXT b{};
    if (c.kind == VDL_FILE) {
      b.locator.kind = VDL_FILE;
      std::strncpy(b.locator.file.path, c.in, sizeof b.locator.file.path - 1);
    } else {
      b = AgentLocator(c.in);
    }
    ASSERT_EQ(stubAct(0, kLocatorToText, &b, sizeof b), 0u);
    const char* text = nullptr;
    std::memcpy(&text, &b.text, sizeof text);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text).rfind(c.textStart, 0), 0u) << text;

    _LOCATOR_TEXT back{};
    back.text = b.text;
    ASSERT_EQ(stubAct(0, kTextToLocator, &back, sizeof back), 0u);
    EXPECT_EQ(uint32_t{back.locator.kind}, c.kind);
    if (c.kind == VDL_FILE)
      EXPECT_STREQ(back.locator.file.path, c.in);
    else
      EXPECT_STREQ(back.locator.agent.reference, c.in);

    _FREE_ENGINE_MEMORY release{};
    release.code = kLocatorToText;
    release.block = reinterpret_cast<uintptr_t>(&b);
    release.length = sizeof b;
    EXPECT_EQ(stubAct(0, kFreeMemory, &release, sizeof release), 0u);
    EXPECT_EQ(stubAct(0, kFreeMemory, &release, sizeof release), JRV_E_BAD_PARAMETER)
        << "released twice";
  }
  // Memory the engine did not hand out stays the caller's.
  char own[] = "plugin://{ESX}:x";
  _LOCATOR_TEXT b{};
  b.text = reinterpret_cast<uintptr_t>(own);
  _FREE_ENGINE_MEMORY release{};
  release.code = kLocatorToText;
  release.block = reinterpret_cast<uintptr_t>(&b);
  release.length = sizeof b;
  EXPECT_EQ(stubAct(0, kFreeMemory, &release, sizeof release), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(stubAct(0, kFreeMemory, &release, sizeof release - 1), JRV_E_PARAM_TOO_SMALL);
  b.text = 0;
  EXPECT_EQ(stubAct(0, kTextToLocator, &b, sizeof b), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(stubAct(0, kLocatorToText, &b, sizeof b - 1), JRV_E_BAD_PARAMETER);
}

// The database's place: refused without a file name after the last
// separator; in a simulated context nothing moves; with writing enabled
// the binding is moved and the settings keep the place.
class FakeBinding final : public IArchiveDirectoryBinding {
 public:
  int Init(bool, const char*, const char*) override { return 0; }
  void Free() override {}
  void Save() override { ++saves; }
  int Relocate(const char* location, const char* name) override {
    place = std::string(location) + "|" + name;
    return 0;
  }
  void* Table() override { return nullptr; }
  int saves = 0;
  std::string place;
};

TEST_F(ServiceActions, TheArchiveDatabaseMovesOnlyWhileWritingIsEnabled) {
  IArchiveDirectoryBinding* saved = GetArchiveDirectoryBinding();
  FakeBinding fake;
  SetArchiveDirectoryBinding(&fake);
  std::string bad[] = {"no-separator", "/ends/in/slash/", std::string("x/y") + 'z'};
  for (std::string& path : bad) {
    std::vector<char> b(path.begin(), path.end());
    if (path.back() != 'z') b.push_back('\0');
    EXPECT_EQ(stubAct(0, kSetArchiveDbPath, b.data(), static_cast<uint32_t>(b.size())),
              JRV_E_NOT_SUPPORTED)
        << path;
  }
  char path[] = "/var/archives\\db\\arcdir2";
  ASSERT_EQ(stubAct(0, kSetArchiveDbPath, path, sizeof path), 0u);
  ASSERT_EQ(stubAct(0, kSaveArchiveDb, nullptr, 0), 0u);
  EXPECT_EQ(fake.place, "");
  EXPECT_EQ(fake.saves, 0);

  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(stubAct(0, kSetArchiveDbPath, path, sizeof path), 0u);
  EXPECT_EQ(stubAct(0, kSaveArchiveDb, nullptr, 0), 0u);
  CBaseObj::m_writeEnable = 0;
  EXPECT_EQ(fake.place, "/var/archives\\db|arcdir2");
  EXPECT_EQ(fake.saves, 1);
  EXPECT_STREQ(path, "/var/archives\\db\\arcdir2") << "the caller's text is given back";
  EXPECT_STREQ(EngineSettings::GetLayout()->archiveDirectoryLocation, "/var/archives\\db");
  EXPECT_STREQ(EngineSettings::GetLayout()->archiveDirectoryName, "arcdir2");
  SetArchiveDirectoryBinding(saved);
}

// A log of the logs folder is emptied; the action log, emptied, starts
// again with the engine's header; a file elsewhere is not touched.
TEST_F(ServiceActions, ALogOfTheLogsFolderIsEmptied) {
  const std::string dir = work_.path() + "/";
  ASSERT_EQ(vxtest::RunShell("mkdir " + vxtest::ShellQuote(dir + "elsewhere") + " && echo ok"),
            "ok\n");
  const std::string other = dir + "elsewhere/other.log";
  ASSERT_TRUE(vxtest::WriteFileBytes(other, std::string(100, 'x')));
  const std::string mine = dir + "mine.log";
  ASSERT_TRUE(vxtest::WriteFileBytes(mine, std::string(100, 'y')));

  _TRUNCATE_LOG_INFO t{};
  t.truncate = 1;
  std::strncpy(t.path, mine.c_str(), sizeof t.path - 1);
  ASSERT_EQ(stubAct(0, kTruncateLog, &t, sizeof t), 0u);
  EXPECT_TRUE(vxtest::ReadFileBytes(mine).empty());

  // The action log's text so far on disk, then emptied: what it holds
  // afterwards was written after the truncation.
  const std::string actionLog = dir + "stubact_vq.log";
  ASSERT_EQ(stubAct(0, kFlushLogs, nullptr, 0), 0u);
  std::strncpy(t.path, actionLog.c_str(), sizeof t.path - 1);
  ASSERT_EQ(stubAct(0, kTruncateLog, &t, sizeof t), 0u);
  stubDone();
  const std::vector<uint8_t> log = vxtest::ReadFileBytes(actionLog);
  EXPECT_NE(std::string(log.begin(), log.end()).find("New initialization of stub engine."),
            std::string::npos)
      << "the header is written again";

  ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  std::memset(t.path, 0, sizeof t.path);
  std::strncpy(t.path, other.c_str(), sizeof t.path - 1);
  EXPECT_EQ(stubAct(0, kTruncateLog, &t, sizeof t), JRV_E_INTERNAL);
  EXPECT_EQ(vxtest::ReadFileBytes(other).size(), 100u);
  EXPECT_EQ(stubAct(0, kTruncateLog, &t, sizeof t - 1), JRV_E_PARAM_TOO_SMALL);
  // Testing for absence: a missing file is the answer wanted.
  t.truncate = 0;
  std::strncpy(t.path, (work_.path() + "/missing.log").c_str(), sizeof t.path - 1);
  EXPECT_EQ(stubAct(0, kTruncateLog, &t, sizeof t), 0u);
}

}  // namespace

}  // namespace servicehandlers_test
