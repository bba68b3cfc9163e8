// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/restartlog.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/enginestate.h"
#include "engine/base/stubmanbase.h"
#include "logtest_util.h"
#include "mirel/errorcodes.h"

namespace {

using logtest::TempDir;

// Codes 1 and 9 change disks; 2 does not. The test answers for the
// operation manager's table of physical actions.
constexpr int kPhysicalA = 1;
constexpr int kPhysicalB = 9;
constexpr int kVirtual = 2;

class RestartLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedHooks_ = CStubManBase::CurrentHooks();
    CStubManBase::Hooks hooks = savedHooks_;
    hooks.isPhysicalAction = [](uint32_t code) { return code == kPhysicalA || code == kPhysicalB; };
    CStubManBase::InstallHooks(hooks);
    savedDir_ = g_currentDirectory;
    savedName_ = g_RestartLogName;
    dirText_ = dir_.slash();
    g_currentDirectory = dirText_.data();
  }
  void TearDown() override {
    CStubManBase::InstallHooks(savedHooks_);
    g_currentDirectory = savedDir_;
    g_RestartLogName = savedName_;
  }

  std::string LogPath() const { return dir_.file("restart.log"); }

  // The records as Python's struct module reads them: one line per record,
  // "offset magic version size code type length payload-hex tail-hex".
  std::vector<std::string> PythonRecords() const {
    const std::string script =
        "import struct,sys\n"
        "d=open(sys.argv[1],'rb').read();o=0\n"
        "while o<len(d):\n"
        "  m,v,s,c,t,n=struct.unpack_from('<4sIIIII',d,o)\n"
        "  print(o,m.decode(),hex(v),s,c,t,n,d[o+24:o+24+n].hex() or '-',"
        "d[o+24+n:o+s].hex() or '-')\n"
        "  o+=s\n";
    logtest::WriteFile(dir_.file("parse.py"), script);
    return logtest::Lines(
        logtest::Run("python3 " + dir_.file("parse.py") + " " + LogPath() + " 2>&1"));
  }

  TempDir dir_;
  std::string dirText_;
  CStubManBase::Hooks savedHooks_{};
  decltype(g_currentDirectory) savedDir_{};
  decltype(g_RestartLogName) savedName_{};
};

TEST_F(RestartLogTest, RecordsMatchTheirByteLayoutAsPythonReadsThem) {
  CRestartLog log(0);
  EXPECT_STREQ(log.Path(), LogPath().c_str());
  EXPECT_EQ(log.Put(kPhysicalB, nullptr, 0), 0u);
  EXPECT_EQ(log.Put(kVirtual, "abcde", 5), 0u);
  EXPECT_EQ(log.Put(kPhysicalA, "0123456789", 10), 0u);

  EXPECT_EQ(logtest::ReadFile(LogPath()).size(), 27u + 32u + 37u);
  const std::vector<std::string> expected = {
      "0 INF1 0xa1004244 27 9 2 0 - 000000",
      "27 INF1 0xa1004244 32 2 2 5 6162636465 000000",
      "59 INF1 0xa1004244 37 1 2 10 30313233343536373839 000000",
  };
  EXPECT_EQ(PythonRecords(), expected);
}

TEST_F(RestartLogTest, TwoRecordsOfFiveAndTenBytes) {
  CRestartLog log(0);
  ASSERT_EQ(log.Put(kPhysicalA, "12345", 5), 0u);
  ASSERT_EQ(log.Put(kPhysicalA, "1234567890", 10), 0u);
  const std::string data = logtest::ReadFile(LogPath());
  ASSERT_EQ(data.size(), 69u);
  EXPECT_EQ(data.substr(32, 4), "INF1");
}

TEST_F(RestartLogTest, GetFiltersByPhysicalFlagAndResetRewinds) {
  {
    CRestartLog writer(0);
    ASSERT_EQ(writer.Put(kPhysicalA, "a", 1), 0u);
    ASSERT_EQ(writer.Put(kVirtual, "bb", 2), 0u);
    ASSERT_EQ(writer.Put(kPhysicalB, "ccc", 3), 0u);
  }
  CRestartLog log(0);
  _RESTART_INFO* rec = nullptr;
  // Before OpenLog the copy is empty.
  EXPECT_EQ(log.Get(&rec, 1), 0u);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(log.GetActCodes(nullptr, 0), 0u);

  ASSERT_EQ(log.OpenLog(), 0u);
  ASSERT_EQ(log.Get(&rec, 1), 0u);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(uint32_t(rec->actionCode), uint32_t(kPhysicalA));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec->Payload()), rec->length), "a");
  ASSERT_EQ(log.Get(&rec, 1), 0u);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(uint32_t(rec->actionCode), uint32_t(kPhysicalB));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec->Payload()), rec->length), "ccc");
  ASSERT_EQ(log.Get(&rec, 1), 0u);
  EXPECT_EQ(rec, nullptr);

  log.Reset();
  ASSERT_EQ(log.Get(&rec, 0), 0u);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(uint32_t(rec->actionCode), uint32_t(kVirtual));
  EXPECT_EQ(log.Get(nullptr, 0), 0u);  // a null output is allowed

  uint32_t codes[4] = {};
  EXPECT_EQ(log.GetActCodes(codes, 4), 2u);
  EXPECT_EQ(codes[0], uint32_t(kPhysicalA));
  EXPECT_EQ(codes[1], uint32_t(kPhysicalB));
}

TEST_F(RestartLogTest, LoadedCopyOutlivesRemoveLog) {
  {
    CRestartLog writer(0);
    ASSERT_EQ(writer.Put(kPhysicalA, "x", 1), 0u);
  }
  CRestartLog log(0);
  ASSERT_EQ(log.OpenLog(), 0u);
  EXPECT_EQ(log.UpdateLog(), 0u);
  EXPECT_EQ(log.RemoveLog(), 0);
  EXPECT_FALSE(logtest::Exists(LogPath()));
  EXPECT_EQ(log.UpdateLog(), uint32_t(JRV_E_FILE_IO));  // nothing open any more
  _RESTART_INFO* rec = nullptr;
  ASSERT_EQ(log.Get(&rec, 1), 0u);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(log.RemoveLog(), -1);  // already gone
}

TEST_F(RestartLogTest, EmptyFileHasNoRecords) {
  logtest::WriteFile(LogPath(), "");
  CRestartLog log(0);
  ASSERT_EQ(log.OpenLog(), 0u);
  _RESTART_INFO* rec = reinterpret_cast<_RESTART_INFO*>(this);
  EXPECT_EQ(log.Get(&rec, 1), 0u);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(log.GetActCodes(nullptr, 0), 0u);
}

// A record as the writer makes it, with fields overridable.
std::string Record(uint32_t code, const std::string& payload, uint32_t magic = RESTART_LOG_MAGIC,
                   uint32_t version = RESTART_LOG_VERSION, int64_t size = -1, int64_t length = -1) {
  std::string r(24, '\0');
  auto put = [&](size_t off, uint32_t v) { le::put<uint32_t>(&r[off], v); };
  put(0, magic);
  put(4, version);
  put(8, size < 0 ? uint32_t(payload.size() + 27) : uint32_t(size));
  put(12, code);
  put(16, 2);
  put(20, length < 0 ? uint32_t(payload.size()) : uint32_t(length));
  return r + payload + std::string(3, '\0');
}

struct BadRecordCase {
  const char* what;
  std::string file;
  uint32_t getResult;
};

TEST_F(RestartLogTest, BadRecordsStopGetAndGetActCodes) {
  const BadRecordCase cases[] = {
      {"another magic", Record(kPhysicalA, "p", 0x31464E4A) + Record(kPhysicalA, "q"), 0x12010},
      {"another version", Record(kPhysicalA, "p", RESTART_LOG_MAGIC, 0xA1004245), 0x10042},
      {"size below the head", Record(kPhysicalA, "p", RESTART_LOG_MAGIC, RESTART_LOG_VERSION, 8),
       0x12010},
      {"size zero", Record(kPhysicalA, "p", RESTART_LOG_MAGIC, RESTART_LOG_VERSION, 0), 0x12010},
      {"size past the end", Record(kPhysicalA, "p", RESTART_LOG_MAGIC, RESTART_LOG_VERSION, 100000),
       0x12010},
      {"payload past the record",
       Record(kPhysicalA, "p", RESTART_LOG_MAGIC, RESTART_LOG_VERSION, -1, 5000), 0x12010},
      {"torn head", Record(kPhysicalA, "p").substr(0, 10), 0x12010},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    logtest::WriteFile(LogPath(), c.file);
    CRestartLog log(0);
    ASSERT_EQ(log.OpenLog(), 0u);
    _RESTART_INFO* rec = nullptr;
    EXPECT_EQ(log.Get(&rec, 1), c.getResult);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(log.GetActCodes(nullptr, 0), 0u);
    // The reader moved on and ends: no loop over the same record.
    int guard = 0;
    JRV_STATUS st;
    do {
      st = log.Get(&rec, 1);
    } while ((st != 0 || rec != nullptr) && ++guard < 10);
    EXPECT_LT(guard, 10);
  }
}

// The replay asks for the count with a null array, sizes its array by the
// answer and asks again. Whatever the file holds, the second call never
// stores more codes than the array has room for, and both calls agree.
TEST_F(RestartLogTest, CountAndFillAgreeAndTheFillStaysInsideTheArray) {
  const std::string badHead =
      Record(kPhysicalA, "", 0x4E4F5045, RESTART_LOG_VERSION, 24).substr(0, 24);
  const std::string two = Record(kPhysicalA, "abc") + Record(kPhysicalB, "def");
  const struct {
    const char* what;
    std::string file;
    uint32_t count;
  } cases[] = {
      // Two whole physical records, then a head with another magic: 84 bytes.
      {"bad head after two records", two + badHead, 0},
      {"bad version after one record",
       Record(kPhysicalA, "abc") + Record(kPhysicalB, "d", RESTART_LOG_MAGIC, 0xA1004245), 0},
      {"torn record at the end", two.substr(0, 50), 0},
      {"all sound", Record(kVirtual, "x") + two, 2},
  };
  ASSERT_EQ(cases[0].file.size(), 84u);
  constexpr uint32_t kCanary = 0xDEADBEEF;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    logtest::WriteFile(LogPath(), c.file);
    CRestartLog log(0);
    ASSERT_EQ(log.OpenLog(), 0u);
    const uint32_t count = log.GetActCodes(nullptr, 0);
    EXPECT_EQ(count, c.count);
    std::vector<uint32_t> codes(count + 4, kCanary);
    EXPECT_EQ(log.GetActCodes(codes.data(), count), count);
    for (size_t i = count; i < codes.size(); ++i) EXPECT_EQ(codes[i], kCanary) << "slot " << i;
  }
  // A smaller array gets only what fits; the answer is still the count.
  logtest::WriteFile(LogPath(), cases[3].file);
  CRestartLog log(0);
  ASSERT_EQ(log.OpenLog(), 0u);
  uint32_t one[2] = {kCanary, kCanary};
  EXPECT_EQ(log.GetActCodes(one, 1), 2u);
  EXPECT_EQ(one[0], uint32_t(kPhysicalA));
  EXPECT_EQ(one[1], kCanary);
}

TEST_F(RestartLogTest, FileIsCreatedForRootOnly) {
  CRestartLog log(0);
  ASSERT_EQ(log.Put(kPhysicalA, "x", 1), 0u);
  EXPECT_EQ(logtest::Mode(LogPath()), 0600u);
}

TEST_F(RestartLogTest, PlantedSymlinkIsNotFollowed) {
  const std::string target = dir_.file("elsewhere");
  logtest::WriteFile(target, "keep");
  ASSERT_EQ(::symlink(target.c_str(), LogPath().c_str()), 0);
  CRestartLog log(1);  // the retry does not follow it either
  EXPECT_EQ(log.Put(kPhysicalA, "x", 1), uint32_t(JRV_E_FILE_IO));
  EXPECT_EQ(log.OpenLog(), uint32_t(JRV_E_FILE_IO));
  EXPECT_EQ(logtest::ReadFile(target), "keep");
}

TEST_F(RestartLogTest, NameThatIsAPathIsRefused) {
  TempDir other;
  const std::string names[] = {"../restart.log", "sub/restart.log", "..", other.file("r.log")};
  for (const auto& n : names) {
    SCOPED_TRACE(n);
    std::string copy = n;
    g_RestartLogName = copy.data();
    CRestartLog log(0);
    EXPECT_EQ(log.Put(kPhysicalA, "x", 1), uint32_t(JRV_E_FILE_IO));
    EXPECT_FALSE(logtest::Exists(other.file("r.log")));
  }
}

TEST_F(RestartLogTest, ShortWriteIsAnError) {
  // A file-size limit makes the kernel accept only part of the record; the
  // work runs in a child so the limit stays there.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {
      40, 40
    };
    ::setrlimit(RLIMIT_FSIZE, &lim);
    CRestartLog log(0);
    const std::string payload(100, 'p');
    const JRV_STATUS st = log.Put(kPhysicalA, payload.data(), uint32_t(payload.size()));
    ::_exit(st == JRV_E_WRITE_FILE ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(logtest::ReadFile(LogPath()).size(), 40u);  // the torn record
}

TEST_F(RestartLogTest, SecretSpansAreMaskedInTheFileOnly) {
  // A block holding network credentials: kind, user name, password.
  std::vector<uint8_t> block(8 + 311, 0);
  block[8] = 1;
  std::strcpy(reinterpret_cast<char*>(&block[9]), "alice");
  std::strcpy(reinterpret_cast<char*>(&block[8 + 278]), "hunter2-secret");
  const std::vector<uint8_t> original = block;
  const SecretSpan spans[] = {{8 + kNetCredentialsPassword.offset, kNetCredentialsPassword.size},
                              {5000, 4}};  // outside the block: ignored
  CRestartLog log(0);
  ASSERT_EQ(log.Put(kPhysicalA, block.data(), uint32_t(block.size()), spans, 2), 0u);
  EXPECT_EQ(block, original);

  const std::string file = logtest::ReadFile(LogPath());
  EXPECT_EQ(file.find("hunter2"), std::string::npos);
  EXPECT_NE(file.find("alice"), std::string::npos);
  const size_t pw = 24 + 8 + 278;
  EXPECT_EQ(file.substr(pw, 9), std::string(kSecretMask) + '\0');
  EXPECT_EQ(file.substr(pw + 9, 33 - 9), std::string(24, '\0'));
}

}  // namespace
