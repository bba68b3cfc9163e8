// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/logfile.h"
#include "testsupport/textpattern.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <string>

#include "logtest_env.h"

namespace {

using logtest::LogEnv;
using logtest::TempDir;

struct NameCase {
  const char* name;
  const char* suffix;
  const char* expected;
};

TEST(LogFileName, SuffixGoesBeforeTheLastExtension) {
  const NameCase cases[] = {
      {"tklog.txt", "7", "tklog_7.txt"},     {"tklog.txt", "_7", "tklog_7.txt"},
      {"fdisk.txt", "abc", "fdisk_abc.txt"}, {"noext", "abc", "noext_abc"},
      {"tklog.txt", "", "tklog.txt"},        {"tklog.txt", nullptr, "tklog.txt"},
      {"a.b.log", "x", "a.b_x.log"},         {".hidden", "s", "_s.hidden"},
  };
  for (const auto& c : cases) {
    char out[CLogFileBasic::kMaxName + 1];
    BuildLogFileName(c.name, c.suffix, out, sizeof(out));
    EXPECT_STREQ(out, c.expected) << c.name << " + " << (c.suffix ? c.suffix : "(null)");
  }
}

class LogFileTest : public LogEnv {};

TEST_F(LogFileTest, HostSuffixNamesTheFileInTheHostFolder) {
  TempDir host;
  SetHostParams("7", host.path());
  CLogFile log("tklog.txt", 0, 0, 0);
  EXPECT_STREQ(log.Origin(), "tklog.t");
  log.Print("hello\n");
  EXPECT_EQ(log.Flush(nullptr), 0u);
  EXPECT_EQ(logtest::ReadFile(host.file("tklog_7.txt")), "hello\n");
  EXPECT_EQ(log.FileName(), host.file("tklog_7.txt"));
  // The host's folder wins over the settings' folder.
  EXPECT_FALSE(logtest::Exists(logs_.file("tklog_7.txt")));
}

TEST_F(LogFileTest, SuffixThatMakesAPathIsNeverWritten) {
  TempDir inner;
  SetLayoutFolder(inner.path());
  for (const char* suffix : {"/../escaped", "x/../../escaped", "..", "a\\b"}) {
    SCOPED_TRACE(suffix);
    SetHostParams(suffix, inner.path());
    CLogFile log("tklog.txt", 0, 1, 0);
    log.Print("text\n");
    EXPECT_EQ(log.Flush(nullptr), uint32_t(JRV_E_BAD_PARAMETER));
    EXPECT_FALSE(log.LocationResolved());
    EXPECT_EQ(log.BufferedBytes(), 5u);  // kept, as for any unresolved folder
  }
  EXPECT_TRUE(std::filesystem::is_empty(inner.path()));
  EXPECT_TRUE(std::filesystem::is_empty(logs_.path()));
}

TEST_F(LogFileTest, AppendsToAnExistingFileCreatedForRootOnly) {
  {
    CLogFile log("a.log", 0, 0, 0);
    log.Print("one\n");
    log.Flush(nullptr);
    EXPECT_EQ(logtest::Mode(logs_.file("a.log")), 0600u);
  }
  {
    CLogFile log("a.log", 0, 0, 0);
    log.Print("two\n");
    log.Flush(nullptr);
  }
  EXPECT_EQ(LogText("a.log"), "one\ntwo\n");
  // The truncate flag replaces the file at the first flush only.
  CLogFile log("a.log", 0, 0, 1);
  log.Print("three\n");
  log.Flush(nullptr);
  log.Print("four\n");
  log.Flush(nullptr);
  EXPECT_EQ(LogText("a.log"), "three\nfour\n");
}

TEST_F(LogFileTest, EmptyFlushStillCreatesTheFile) {
  CLogFile log("empty.log", 0, 0, 0);
  EXPECT_EQ(log.Flush(nullptr), 0u);
  EXPECT_TRUE(logtest::Exists(logs_.file("empty.log")));
  EXPECT_EQ(LogText("empty.log"), "");
}

TEST_F(LogFileTest, PlantedSymlinkIsNotFollowed) {
  TempDir other;
  logtest::WriteFile(other.file("target"), "keep");
  ASSERT_EQ(::symlink(other.file("target").c_str(), logs_.file("tklog.txt").c_str()), 0);
  CLogFile log("tklog.txt", 0, 1, 0);
  log.Print("attack\n");
  EXPECT_EQ(log.Flush(nullptr), uint32_t(JRV_E_FILE_IO));
  EXPECT_EQ(logtest::ReadFile(other.file("target")), "keep");
  EXPECT_EQ(log.BufferedBytes(), 7u);  // the text waits for a later flush
}

TEST_F(LogFileTest, FailuresAreSwallowedUnlessReportingIsAsked) {
  SetLayoutFolder(logs_.file("not-yet"));
  CLogFile quiet("q.log", 0, 0, 0);
  CLogFile loud("l.log", 0, 1, 0);
  quiet.Print("kept\n");
  loud.Print("kept\n");
  EXPECT_EQ(quiet.Flush(nullptr), 0u);
  EXPECT_EQ(loud.Flush(nullptr), uint32_t(JRV_E_BAD_PARAMETER));
  // The folder appears: the next flush resolves it and writes the text.
  ASSERT_EQ(::mkdir(logs_.file("not-yet").c_str(), 0700), 0);
  EXPECT_EQ(quiet.Flush(nullptr), 0u);
  EXPECT_EQ(logtest::ReadFile(logs_.file("not-yet/q.log")), "kept\n");
}

TEST_F(LogFileTest, ChunkFilledExactlyThenNextPrintStartsANewChunk) {
  CLogFile log("c.log", 0, 0, 0);
  const std::string first(1000, 'a');
  const std::string fill(CLogFileBasic::kChunkSize - 1000, 'b');
  log.Print(first.c_str());
  log.Print(fill.c_str());
  EXPECT_EQ(log.ChunkIndex(), 0u);
  EXPECT_EQ(log.BufferedBytes(), CLogFileBasic::kChunkSize);
  log.Print("c");
  EXPECT_EQ(log.ChunkIndex(), 1u);
  EXPECT_EQ(log.BufferedBytes(), CLogFileBasic::kChunkSize + 1);
  // A text spread over a chunk border comes out whole and in order.
  const std::string spill(5000, 'd');
  log.Print(spill.c_str());
  log.Flush(nullptr);
  EXPECT_EQ(LogText("c.log"), first + fill + "c" + spill);
  EXPECT_EQ(log.BufferedBytes(), 0u);
}

TEST_F(LogFileTest, TenMebibyteCapDropsFurtherTextAndFlushWritesExactlyTheCap) {
  CLogFile log("big.log", 0, 1, 0);
  std::string chunk(CLogFileBasic::kChunkSize, 'x');
  for (uint32_t i = 0; i < CLogFileBasic::kChunkCount; ++i) {
    chunk[0] = static_cast<char>('A' + i % 26);
    ASSERT_EQ(log.Print(chunk.c_str()), 0u);
  }
  EXPECT_EQ(log.BufferedBytes(), 10485760u);
  EXPECT_EQ(log.Print("lost\n"), 0u);
  EXPECT_EQ(log.ChunkIndex(), CLogFileBasic::kChunkCount);
  EXPECT_EQ(log.Print("also lost\n"), 0u);
  EXPECT_EQ(log.Flush(nullptr), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(logs_.file("big.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 10485760);
  const std::string text = LogText("big.log");
  EXPECT_EQ(text[0], 'A');
  EXPECT_EQ(text[(CLogFileBasic::kChunkCount - 1) * CLogFileBasic::kChunkSize],
            static_cast<char>('A' + (CLogFileBasic::kChunkCount - 1) % 26));
  EXPECT_EQ(text.find("lost"), std::string::npos);
  EXPECT_EQ(log.BufferedBytes(), 0u);
  EXPECT_EQ(log.ChunkIndex(), 0u);
}

TEST_F(LogFileTest, SpillAtTheLastChunkKeepsTheHeadAndDropsTheRest) {
  CLogFile log("edge.log", 0, 0, 0);
  const std::string chunk(CLogFileBasic::kChunkSize, 'x');
  for (uint32_t i = 0; i < CLogFileBasic::kChunkCount - 1; ++i) log.Print(chunk.c_str());
  const std::string almost(CLogFileBasic::kChunkSize - 3, 'y');
  log.Print(almost.c_str());
  log.Print("HEAD-rest");
  EXPECT_EQ(log.ChunkIndex(), CLogFileBasic::kChunkCount);
  log.Flush(nullptr);
  const std::string text = LogText("edge.log");
  ASSERT_EQ(text.size(), 10485760u);
  EXPECT_EQ(text.substr(text.size() - 4), "yHEA");
}

TEST_F(LogFileTest, WriteModes) {
  SetWriteMode(LOGS_WRITE_OFF);
  {
    CLogFile log("off.log", 1, 0, 0);  // flush mode 1 does not beat Off either
    log.Print("stored\n");
    EXPECT_EQ(log.BufferedBytes(), 0u);  // its own flush discarded it
    log.Print("again\n");
    EXPECT_EQ(log.Flush(nullptr), 0u);
  }
  {
    CLogFile log("off0.log", 0, 0, 0);
    log.Print("stored\n");
    EXPECT_EQ(log.BufferedBytes(), 7u);
    EXPECT_EQ(log.Flush(nullptr), 0u);
    EXPECT_EQ(log.BufferedBytes(), 0u);
  }
  EXPECT_FALSE(logtest::Exists(logs_.file("off.log")));
  EXPECT_FALSE(logtest::Exists(logs_.file("off0.log")));

  SetWriteMode(LOGS_WRITE_ALWAYS);
  CLogFile always("always.log", 0, 0, 0);
  always.Print("now\n");
  EXPECT_EQ(LogText("always.log"), "now\n");

  for (uint8_t mode : {LOGS_WRITE_OPERATION, LOGS_WRITE_SESSION}) {
    SetWriteMode(mode);
    const std::string name = "wait" + std::to_string(mode) + ".log";
    CLogFile log(name.c_str(), 0, 0, 0);
    log.Print("later\n");
    EXPECT_FALSE(logtest::Exists(logs_.file(name)));
    log.Flush(nullptr);
    EXPECT_EQ(LogText(name), "later\n");
  }

  // Flush mode 1 writes every print at once in the waiting modes too.
  CLogFile eager("eager.log", 1, 0, 0);
  eager.Print("at once\n");
  EXPECT_EQ(LogText("eager.log"), "at once\n");
}

TEST_F(LogFileTest, NothingIsWrittenWhileFlushingIsOffOrTheSystemVolumeIsFrozen) {
  CLogFile log("f.log", 0, 0, 0);
  log.Print("a\n");
  g_FlushEnabled = 0;
  EXPECT_EQ(log.Flush(nullptr), 0u);
  EXPECT_FALSE(logtest::Exists(logs_.file("f.log")));
  EXPECT_EQ(log.BufferedBytes(), 2u);
  g_FlushEnabled = 1;

  log.Flush(nullptr);
  EXPECT_EQ(LogText("f.log"), "a\n");

  // Held back exactly when the file lies on the frozen volume.
  for (const bool onSystem : {true, false}) {
    OnSystemVolume() = onSystem;
    const std::string name = onSystem ? "system.log" : "other.log";
    CLogFile held(name.c_str(), 0, 0, 0);
    held.Print("b\n");
    Frozen() = true;
    held.Flush(nullptr);
    EXPECT_EQ(held.OnSystemVolume(), onSystem);
    EXPECT_EQ(logtest::Exists(logs_.file(name)), !onSystem);
    Frozen() = false;
    held.Flush(nullptr);
    EXPECT_EQ(LogText(name), "b\n");
  }
}

TEST_F(LogFileTest, DisabledLoggingAndDriverFlushLockStoreNothing) {
  CLogFile log("d.log", 0, 1, 0);
  log.DisableLogging();
  EXPECT_EQ(log.Print("no\n"), 0u);
  EXPECT_EQ(log.BufferedBytes(), 0u);
  log.EnableLogging();
  log.Print("yes\n");
  CLogFileBasic::m_FlushOMVL_Lock = 1;
  EXPECT_EQ(log.Print("dropped\n"), 0u);
  EXPECT_EQ(log.Flush(nullptr), 0u);
  EXPECT_FALSE(logtest::Exists(logs_.file("d.log")));
  CLogFileBasic::m_FlushOMVL_Lock = 0;
  log.Flush(nullptr);
  EXPECT_EQ(LogText("d.log"), "yes\n");
  log.Print("x");
  log.PurgeBuffers();
  EXPECT_EQ(log.BufferedBytes(), 0u);
  EXPECT_EQ(log.ChunkIndex(), 0u);
}

TEST_F(LogFileTest, InvalidUtf8IsKeptAsItCame) {
  CLogFile log("u.log", 0, 0, 0);
  log.Print("caf\xC3\xA9 \xFF\xFE end\n");
  log.Flush(nullptr);
  EXPECT_EQ(LogText("u.log"), "caf\xC3\xA9 \xFF\xFE end\n");
}

TEST_F(LogFileTest, Formatters) {
  CLogFile log("p.log", 0, 0, 0);
  const std::string longPrefix(200, 'P');
  log.SetPrefix(longPrefix.c_str());
  const std::string prefix(127, 'P');
  EXPECT_EQ(log.Prefix(), prefix);
  log.PutParam("Flags", 5u);
  log.PutFlag("Flag", 5);
  log.PutParam("Size", uint64_t{0x123456789ABULL});
  log.PutParam("Name", "disk");
  log.PutParam("Null", static_cast<const char*>(nullptr));
  log.PutStr(nullptr);
  log.SetPrefix(nullptr);
  log.PutStr("plain");
  log.SetPrefix(">> ");
  log.PutFlag("Zero", 0);
  log.SetPrefix("");
  log.PutParam("Count", 7);
  log.Flush(nullptr);
  const auto lines = logtest::Lines(LogText("p.log"));
  const std::vector<std::string> expected = {
      prefix + "Flags: 5 (0x5)",
      prefix + "Flag: 1 (0x1)",
      prefix + "Size: 1250999896491 (0x123456789AB)",
      prefix + "Name: disk",
      prefix + "Null: ",
      prefix,
      "plain",
      ">> Zero: 0 (0x0)",
      "Count: 7 (0x7)",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(LogFileTest, GuidTextAgreesWithPython) {
  CLogFile log("g.log", 0, 0, 0);
  const uint8_t raw[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                           0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  _GUID guid;
  std::memcpy(&guid, raw, sizeof(guid));
  log.PutGuid("Disk GUID", guid);
  log.Flush(nullptr);
  const std::string py = logtest::Run(
      "python3 -c \"import uuid;print(str(uuid.UUID(bytes_le=bytes.fromhex("
      "'33221100554477668899aabbccddeeff'))).upper())\"");
  EXPECT_EQ(LogText("g.log"), "Disk GUID: " + py);
}

TEST_F(LogFileTest, BreakLineCarriesTheLocalTime) {
  CLogFile log("b.log", 0, 0, 0);
  log.PutBreakLine();
  log.Flush(nullptr);
  EXPECT_TRUE(vxtest::TextPattern("_{58}\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\n")
                  .Matches(LogText("b.log")))
      << LogText("b.log");
}

TEST_F(LogFileTest, FormattedLinesAreCutAt4095Bytes) {
  CLogFile log("cut.log", 0, 0, 0);
  const std::string big(6000, 'z');
  log.PutParam("Big", big.c_str());
  EXPECT_EQ(LogPrint(&log, "%s", big.c_str()), 0u);
  log.Flush(nullptr);
  const auto lines = logtest::Lines(LogText("cut.log"));
  ASSERT_EQ(lines.size(), 1u);  // both cut before their line feed
  EXPECT_EQ(lines[0].size(), 4095u * 2);
}

TEST_F(LogFileTest, LogPrintAndLogPrintRaw) {
  EXPECT_EQ(LogPrint(nullptr, "x"), uint32_t(JRV_E_BAD_PARAMETER));
  EXPECT_EQ(LogPrintRaw(nullptr, "x", 1), uint32_t(JRV_E_BAD_PARAMETER));
  CLogFile log("raw.log", 0, 0, 0);
  std::string data;
  for (int i = 0; i < 10000; ++i) data += static_cast<char>('a' + i % 26);
  EXPECT_EQ(LogPrintRaw(&log, data.data(), uint32_t(data.size())), 0u);
  // Each piece is flushed as it goes.
  EXPECT_EQ(log.BufferedBytes(), 0u);
  EXPECT_EQ(LogText("raw.log"), data);

  CLogFile zero("zero.log", 0, 0, 0);
  const char withNul[] = {'a', 'b', '\0', 'c', 'd'};
  LogPrintRaw(&zero, withNul, sizeof(withNul));
  EXPECT_EQ(logtest::ReadFile(logs_.file("zero.log")), "ab");
}

TEST_F(LogFileTest, UrlPasswordsAreMasked) {
  CLogFile log("s.log", 0, 0, 0);
  log.PutParam("File path", "smb://bob:s3cr3t@server/share/img.tib");
  log.Print("ftp://anon@host/x and sftp://u:p:q@h:22/y\n");
  log.Flush(nullptr);
  EXPECT_EQ(LogText("s.log"),
            "File path: smb://bob:********@server/share/img.tib\n"
            "ftp://anon@host/x and sftp://u:********@h:22/y\n");
}

}  // namespace
