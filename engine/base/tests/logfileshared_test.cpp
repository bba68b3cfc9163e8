// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/logfileshared.h"
#include "testsupport/textpattern.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "logtest_env.h"

namespace {

using logtest::LogEnv;

class SuperLogTest : public LogEnv {
 protected:
  // super.log as Python's csv module reads it: per record, the number of
  // fields and then the fields, separated by "|".
  std::vector<std::string> CsvRecords() {
    const std::string script =
        "import csv,sys\n"
        "with open(sys.argv[1],newline='',encoding='utf-8') as f:\n"
        "  for r in csv.reader(f):\n"
        "    print(str(len(r))+'|'+'|'.join(r))\n";
    logtest::WriteFile(logs_.file("readsuper.py"), script);
    return logtest::Lines(logtest::Run("python3 " + logs_.file("readsuper.py") + " " +
                                       logs_.file("super.log") + " 2>&1"));
  }
};

TEST_F(SuperLogTest, LivesFromTheFirstAggregatingLogToTheLast) {
  {
    CLogFile before("before.log", 0, 0, 0);  // aggregation off: no shared log
    EXPECT_EQ(CLogFile::m_superLog, nullptr);
  }
  SetAggregation(true);
  auto a = std::make_unique<CLogFile>("a.log", 0, 0, 0);
  ASSERT_NE(CLogFile::m_superLog, nullptr);
  CLogFileShared* shared = CLogFile::m_superLog;
  EXPECT_EQ(shared->FlushMode(), 1);
  SetAggregation(false);
  // An existing shared log is used even with aggregation switched off.
  auto b = std::make_unique<CLogFile>("b.log", 0, 0, 0);
  EXPECT_EQ(CLogFile::m_superLog, shared);
  EXPECT_EQ(shared->Users(), 2u);
  a.reset();
  EXPECT_EQ(CLogFile::m_superLog, shared);
  b.reset();
  EXPECT_EQ(CLogFile::m_superLog, nullptr);
}

TEST_F(SuperLogTest, LinesParseAsFourCsvFields) {
  SetAggregation(true);
  SetManager(true);
  CLogFile log("stubact.log", 0, 0, 0);
  log.Print("plain line\nsecond, with comma\n\n");
  log.Print("quote \"inside\" here\n");
  SetManager(false);
  log.Print("a\n\nc");  // middle line empty: two lines
  Root() = nullptr;
  CBaseObj::m_writeEnable = 1;
  log.Print("no manager\n");

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"physical", "plain line"},
      {"physical", "second, with comma"},
      {"physical", "quote \"inside\" here"},
      {"virtual", "a"},
      {"virtual", "c"},
      {"virtual", "no manager"},
  };
  const auto records = CsvRecords();
  ASSERT_EQ(records.size(), expected.size()) << logtest::ReadFile(logs_.file("super.log"));
  const vxtest::TextPattern time("\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d");
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(records[i]);
    ASSERT_EQ(records[i].substr(0, 2), "4|");
    const std::string rest = records[i].substr(2);
    const size_t p1 = rest.find('|'), p2 = rest.find('|', p1 + 1), p3 = rest.find('|', p2 + 1);
    EXPECT_TRUE(time.Matches(rest.substr(0, p1)));
    EXPECT_EQ(rest.substr(p1 + 1, p2 - p1 - 1), expected[i].first);
    EXPECT_EQ(rest.substr(p2 + 1, p3 - p2 - 1), "stubact");
    EXPECT_EQ(rest.substr(p3 + 1), expected[i].second);
  }
  // The shared log writes every line at once; the own log waits.
  EXPECT_FALSE(logtest::Exists(logs_.file("stubact.log")));
}

TEST_F(SuperLogTest, LongLinesAreCutWithoutBreakingTheField) {
  SetAggregation(true);
  CLogFile log("long.log", 0, 0, 0);
  // Quotation marks all the way, so that the cut meets a doubled pair.
  const std::string quotes(3000, '"');
  log.Print(quotes.c_str());
  const std::string text(4000, 'w');
  log.Print(text.c_str());
  const std::string raw = logtest::ReadFile(logs_.file("super.log"));
  for (const auto& line : logtest::Lines(raw)) EXPECT_LE(line.size() + 1, 4095u);
  const auto records = CsvRecords();
  ASSERT_EQ(records.size(), 2u) << records[0];
  for (const auto& r : records) EXPECT_EQ(r.substr(0, 2), "4|");
}

TEST_F(SuperLogTest, FlushOfALogFlushesTheSharedLogToo) {
  SetAggregation(true);
  SetWriteMode(LOGS_WRITE_OFF);
  CLogFile log("x.log", 0, 0, 0);
  log.Print("gone\n");
  log.Flush(nullptr);
  EXPECT_FALSE(logtest::Exists(logs_.file("super.log")));
  EXPECT_EQ(CLogFile::m_superLog->BufferedBytes(), 0u);
}

}  // namespace
