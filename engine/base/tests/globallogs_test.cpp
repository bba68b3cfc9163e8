// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/globallogs.h"
#include "testsupport/textpattern.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>

#include "compat/omvl/omvl_fs.h"
#include "engine/base/omvllogfile.h"
#include "engine/base/truncatelog.h"
#include "logtest_env.h"

namespace {

using logtest::LogEnv;
using logtest::TempDir;

class GlobalLogsTest : public LogEnv {
 protected:
  void TearDown() override {
    CloseGlobalLogs();
    obrCloseLog();
    LogEnv::TearDown();
  }
};

// The engine hands this function to the library as its trace.
static_assert(std::is_same_v<decltype(&omvl_trace), OMVL::OmvlTraceFn>);

void CallOmvlTrace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  omvl_trace(nullptr, 2, format, args);
  va_end(args);
}

void CallBioTrace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  BIOTrace(format, args);
  va_end(args);
}

TEST_F(GlobalLogsTest, NothingHappensWhileTheLogsAreClosed) {
  EXPECT_EQ(logprintf("x %d\n", 1), 0u);
  EXPECT_EQ(errprintf("f.cpp", 1, 2, "t"), 0u);
  FDiskError(1, "f", 2);
  CallOmvlTrace("t\n");
  CallBioTrace("t\n");
  COmvlLogFile("OMVLError").AddError({}, 5, "f", 1, nullptr, nullptr, 0);
  EXPECT_EQ(obrPrintLog("t"), 0);
  EXPECT_EQ(obrCloseLog(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(logs_.path()));
}

TEST_F(GlobalLogsTest, HeaderOfTheEngineLog) {
  OpenGlobalLogs();
  ASSERT_NE(g_globalLog, nullptr);
  ASSERT_NE(g_mwLog, nullptr);
  ASSERT_NE(g_bioLog, nullptr);
  EXPECT_EQ(g_bioLog->FlushMode(), 1);
  EXPECT_EQ(g_globalLog->FlushMode(), 0);
  CLogFile* first = g_globalLog;
  OpenGlobalLogs();  // a second start keeps the open logs
  EXPECT_EQ(g_globalLog, first);
  CloseGlobalLogs();
  EXPECT_EQ(g_globalLog, nullptr);
  EXPECT_EQ(g_mwLog, nullptr);
  EXPECT_EQ(g_bioLog, nullptr);

  const auto lines = logtest::Lines(LogText("tklog.txt"));
  const std::string banner(80, '#');
  ASSERT_EQ(lines.size(), 7u) << LogText("tklog.txt");
  EXPECT_EQ(lines[0], banner);
  EXPECT_TRUE(
      vxtest::TextPattern("Log creation time:  \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d")
          .Matches(lines[1]))
      << lines[1];
  EXPECT_EQ(lines[2], "Product version:    0xA1004244");
  EXPECT_EQ(lines[3], "OS version:         Mac OS X");
  EXPECT_EQ(lines[4], banner);
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], "");
}

struct TraceCase {
  void (*fn)(uint32_t, const char*, int);
  const char* expected;
};

TEST_F(GlobalLogsTest, ErrorTracesGoToThePartitionLibraryLog) {
  OpenGlobalLogs();
  const TraceCase cases[] = {
      {FDiskError, "FDiskError 0x0001100a, file: disk.cpp, line 42"},
      {QBFError, "QBFError 0x0001100a, file: disk.cpp, line 42"},
      {JrvError, "JrvError 0x0001100a, file: disk.cpp, line 42"},
  };
  for (const auto& c : cases) c.fn(0x1100A, "disk.cpp", 42);
  _FDiskTrace("plain %s\n", "trace");
  CallOmvlTrace("omvl %u\n", 7u);
  COmvlLogFile omvl("OMVLError");
  omvl.AddError({}, 0xA0000101, "vol.cpp", 9, "unused", nullptr, 0);
  omvl.SetPrefix("LiveFsError");
  omvl.AddError({}, 1, nullptr, 3, nullptr, nullptr, 0);
  omvl.AddMessage("message %d", 5);
  g_mwLog->Flush(nullptr);
  const std::vector<std::string> expected = {
      cases[0].expected,
      cases[1].expected,
      cases[2].expected,
      "plain trace",
      "omvl 7",
      "OMVLError 0xa0000101, file: vol.cpp, line 9",
      "LiveFsError 0x00000001, file: , line 3",
      "message 5",
  };
  EXPECT_EQ(logtest::Lines(LogText("fdisk.txt")), expected);
}

TEST_F(GlobalLogsTest, DisabledPartitionLibraryLogDropsItsTracesSilently) {
  Layout()->setFlag(LF_DISABLE_FDISK_LOG, true);
  OpenGlobalLogs();
  EXPECT_EQ(g_mwLog, nullptr);
  FDiskError(0x1100A, "disk.cpp", 1);
  COmvlLogFile("OMVLError").AddMessage("dropped");
  CallOmvlTrace("dropped\n");
  CloseGlobalLogs();
  EXPECT_FALSE(logtest::Exists(logs_.file("fdisk.txt")));
  EXPECT_TRUE(logtest::Exists(logs_.file("tklog.txt")));
}

TEST_F(GlobalLogsTest, EngineLogLines) {
  OpenGlobalLogs();
  g_globalLog->PurgeBuffers();  // drop the header
  errprintf("stub.cpp", 12, 0x10023, "Can't open");
  errprintf("stub.cpp", 13, 0x10023, nullptr);
  logprintf("value %d\n", 3);
  // Written through as text: the "%" signs stay as they are.
  EXPECT_EQ(logprintfp("%s\n", "virtual 100% %d"), 0u);  // no manager: nothing
  SetManager(false);
  logprintfp("%s\n", "step 100% %d");  // a simulated step: nothing
  SetManager(true);
  logprintfp("%s\n", "real 100% %d %%");
  g_globalLog->Flush(nullptr);
  const std::vector<std::string> expected = {
      "Error occur! Can't open (0x00010023) @ stub.cpp:12.",
      "Error occur! 0x00010023 @ stub.cpp:13.",
      "value 3",
      "real 100% %d %%",
  };
  EXPECT_EQ(logtest::Lines(LogText("tklog.txt")), expected);
}

TEST_F(GlobalLogsTest, PlatformTraceIsWrittenAtOnce) {
  OpenGlobalLogs();
  CallBioTrace("I86Init BufSct: 0x%X\n", 0x7Fu);
  EXPECT_EQ(LogText("bioosx.txt"), "I86Init BufSct: 0x7F\n");
}

TEST_F(GlobalLogsTest, OpticalDiscLog) {
  // The log of an earlier run in the logs folder is replaced; a file of
  // the same name in the folder the engine runs in is none of its business.
  TempDir work;
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof(saved)), nullptr);
  ASSERT_EQ(::chdir(work.path().c_str()), 0);
  logtest::WriteFile(work.file("obr.log"), "someone else's");
  logtest::WriteFile(logs_.file("obr.log"), "old run\n");
  const int opened = obrOpenLog();
  ASSERT_EQ(::chdir(saved), 0);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(logtest::ReadFile(work.file("obr.log")), "someone else's");
  ASSERT_NE(obrLogFile, nullptr);
  EXPECT_EQ(obrPrintLog("burn started\n"), 0);
  EXPECT_EQ(obrCloseLog(), 0);
  EXPECT_EQ(obrLogFile, nullptr);
  EXPECT_EQ(LogText("obr.log"), "burn started\n");
}

class TruncateLogTest : public GlobalLogsTest {
 protected:
  static TruncateLogInfo Info(uint32_t truncate, const std::string& path) {
    TruncateLogInfo info{};
    info.truncate = truncate;
    std::memcpy(info.path, path.data(), std::min(path.size(), sizeof(info.path) - 1));
    return info;
  }
};

TEST_F(TruncateLogTest, BadRecords) {
  EXPECT_EQ(TruncateLogFile(nullptr), uint32_t(JRV_E_BAD_PARAMETER));
  TruncateLogInfo empty = Info(1, "");
  EXPECT_EQ(TruncateLogFile(&empty), uint32_t(JRV_E_BAD_PARAMETER));
  TruncateLogInfo full{};
  std::memset(full.path, 'a', sizeof(full.path));  // 260 characters, no terminator
  EXPECT_EQ(TruncateLogFile(&full), uint32_t(JRV_E_BAD_PARAMETER));
}

TEST_F(TruncateLogTest, PathLengthLimit) {
  for (const size_t len : {size_t{259}, size_t{260}}) {
    SCOPED_TRACE(len);
    std::string path = logs_.slash();
    path += std::string(len - path.size(), 'n');
    TruncateLogInfo info{};
    std::memcpy(info.path, path.data(), std::min(path.size(), sizeof(info.path)));
    EXPECT_EQ(TruncateLogFile(&info), len == 259 ? 1u : uint32_t(JRV_E_BAD_PARAMETER));
  }
}

TEST_F(TruncateLogTest, CheckMode) {
  logtest::WriteFile(logs_.file("there.log"), "x");
  TruncateLogInfo missing = Info(0, logs_.file("missing.log"));
  TruncateLogInfo there = Info(0, logs_.file("there.log"));
  TruncateLogInfo bare = Info(0, "there.log");
  EXPECT_EQ(TruncateLogFile(&missing), 1u);
  EXPECT_EQ(TruncateLogFile(&there), 0u);
  EXPECT_EQ(TruncateLogFile(&bare), uint32_t(JRV_E_BAD_PARAMETER));
  EXPECT_EQ(logtest::ReadFile(logs_.file("there.log")), "x");
}

TEST_F(TruncateLogTest, TruncateModeEmptiesOnlyLogsOfTheLogsFolder) {
  logtest::WriteFile(logs_.file("action.log"), "old text");
  TruncateLogInfo full = Info(1, logs_.file("action.log"));
  EXPECT_EQ(TruncateLogFile(&full), 1u);
  EXPECT_EQ(logtest::ReadFile(logs_.file("action.log")), "");

  // A bare name is taken inside the logs folder and created there.
  TruncateLogInfo bare = Info(1, "fresh.log");
  EXPECT_EQ(TruncateLogFile(&bare), 1u);
  EXPECT_TRUE(logtest::Exists(logs_.file("fresh.log")));
  EXPECT_EQ(logtest::Mode(logs_.file("fresh.log")), 0600u);

  TempDir other;
  logtest::WriteFile(other.file("victim"), "keep");
  ASSERT_EQ(::symlink(other.file("victim").c_str(), logs_.file("link.log").c_str()), 0);
  const std::string outside[] = {other.file("victim"), logs_.slash() + "../victim", "../victim",
                                 logs_.slash() + "sub/x.log"};
  for (const auto& p : outside) {
    SCOPED_TRACE(p);
    TruncateLogInfo info = Info(1, p);
    EXPECT_EQ(TruncateLogFile(&info), uint32_t(JRV_E_BAD_PARAMETER));
  }
  TruncateLogInfo link = Info(1, logs_.file("link.log"));
  EXPECT_EQ(TruncateLogFile(&link), 0u);  // exists, but is not opened through
  EXPECT_EQ(logtest::ReadFile(other.file("victim")), "keep");
}

TEST_F(TruncateLogTest, ActionLogTruncationRewritesTheEngineLogHeader) {
  OpenGlobalLogs();
  g_globalLog->PurgeBuffers();
  TruncateLogInfo info = Info(1, logs_.file("stubact.log"));
  EXPECT_EQ(TruncateLogFile(&info), 1u);
  g_globalLog->Flush(nullptr);
  const auto lines = logtest::Lines(LogText("tklog.txt"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], std::string(80, '#'));
  EXPECT_EQ(lines[2], "Product version:    0xA1004244");
}

}  // namespace
