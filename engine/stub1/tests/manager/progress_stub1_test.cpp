// SPDX-License-Identifier: GPL-2.0-or-later
// The flat progress entry points: range mapping, statistics from RWStat,
// the range announcement and the break question.
#include <gtest/gtest.h>

#include <utility>

#include <cstring>

#include "engine/base/tests/progress_recorder.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/services/breakcheck.h"
#include "engine/stub1/services/progressstub1.h"
#include "engine/stub1/services/progresstable.h"

using namespace progress_testing;

namespace {

// The progress fixture with the disk layer's read/write statistic cleared
// around each test.
class ProgressStub1Test : public ProgressTest {
 protected:
  void SetUp() override {
    ProgressTest::SetUp();
    // RWStat is one global for the whole process, so an attach flag or byte count left by another
    // test would show up in this test's reports.
    std::memset(&RWStat, 0, sizeof RWStat);
  }
  void TearDown() override {
    std::memset(&RWStat, 0, sizeof RWStat);
    ProgressTest::TearDown();
  }
};

// Searches the recorded calls from the newest back. With no match it records a failure without
// stopping the test and returns a zeroed statistic, so checks against zero may still pass while
// the test as a whole fails.
_PROGRESS_RW_STATISTIC LastOperationStat() {
  for (auto it = g_calls.rbegin(); it != g_calls.rend(); ++it)
    if (it->entry == kRWStatistic && it->a == PROGRESS_KIND_OPERATION) return it->stat;
  ADD_FAILURE() << "no operation statistic";
  return {};
}

// The bounds lose their fraction first, then the overall percent is start + percent * (end -
// start) / 100, also truncated. For 50 in 20..60 that is 20 + 50 * 0.4 = 40.
TEST_F(ProgressStub1Test, LocalPercentMapsIntoTheRange) {
  struct Case {
    float percent, start, end;
    uint32_t oper;
    bool sub;  // the local percent shows as the sub-operation's
  } cases[] = {
      {50.0f, 20.0f, 60.0f, 40, true},
      {50.0f, 0.0f, 100.0f, 50, false},
      {50.0f, -0.9f, 100.5f, 50, false},  // truncated to 0 and 100: the whole run
      {100.0f, 20.0f, 60.0f, 60, true},
      {50.0f, 0.0f, 99.9f, 49, true},   // 99.9 truncates to 99: a slice
      {25.0f, 1.0f, 100.0f, 25, true},  // 1 + 25 * 0.99 = 25.75
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.percent << " in " << c.start << ".." << c.end);
    // Each case opens its own run, so no percent carries over from the case before.
    auto stat = OpenRun({1});
    // The sub-operation already stands at a non-zero percent. Its report is cleared with the rest,
    // so the lists below hold just what the mapped call sends.
    stat->SetSubOperPercent(7.0f);
    g_calls.clear();
    stub1SetOperPercent(c.percent, c.start, c.end);
    // Comparing the whole list also proves that the percent was reported exactly once.
    EXPECT_EQ(Percents(PROGRESS_KIND_OPERATION), (std::vector<uint32_t>{c.oper}));
    if (c.sub)
      EXPECT_EQ(Percents(PROGRESS_KIND_SUBOPERATION),
                (std::vector<uint32_t>{static_cast<uint32_t>(c.percent)}));
    else
      EXPECT_TRUE(Percents(PROGRESS_KIND_SUBOPERATION).empty());
  }
}

// Times count hundredths of a second, so the read rate is 1,000,000 * 100 / 250 = 400,000 bytes a
// second.
TEST_F(ProgressStub1Test, StatisticFromRWStat) {
  auto stat = OpenRun({1});
  RWStat.flags = RWSTAT_ATTACH_TO_PROGRESS;
  RWStat.readTime = 250;  // 2.5 s
  RWStat.bytesRead = 1'000'000;
  RWStat.writeTime = 0;
  RWStat.bytesWritten = 4096;
  RWStat.processedBytes = 3'000'000;
  RWStat.totalBytes = 9'000'000;
  // The start is in whole seconds on the test clock, four seconds before now.
  RWStat.startTime = static_cast<uint32_t>(g_now - 4);
  RWStat.tag = 1;
  stub1SetOperPercent(10.0f, 0.0f, 100.0f);
  _PROGRESS_RW_STATISTIC s = LastOperationStat();
  EXPECT_EQ(uint64_t(s.readTime), 250u);
  EXPECT_EQ(uint64_t(s.readRate), 400'000u);
  EXPECT_EQ(uint64_t(s.writeTime), 0u);
  EXPECT_EQ(uint64_t(s.writeRate), 0u);  // nothing timed, no rate
  EXPECT_EQ(uint64_t(s.bytesRead), 1'000'000u);
  EXPECT_EQ(uint64_t(s.bytesWritten), 4096u);
  EXPECT_EQ(uint64_t(s.bytesProcessed), 3'000'000u);
  EXPECT_EQ(uint64_t(s.totalBytes), 9'000'000u);
  // The overall rate comes from the processed bytes and the time since the start, not from the
  // read figures: 3,000,000 / 4 = 750,000.
  EXPECT_EQ(uint64_t(s.overallRate), 750'000u);

  // No second since the start: no overall rate.
  RWStat.startTime = static_cast<uint32_t>(g_now);
  RWStat.writeTime = 100;
  stub1SetOperPercent(20.0f, 0.0f, 100.0f);
  s = LastOperationStat();
  EXPECT_EQ(uint64_t(s.overallRate), 0u);
  // A write time of 100 is one second, so the rate equals the 4096 bytes written.
  EXPECT_EQ(uint64_t(s.writeRate), 4096u);

  // Tag 513 leaves the run's totals out.
  RWStat.startTime = static_cast<uint32_t>(g_now - 4);
  RWStat.tag = 513;
  stub1SetOperPercent(30.0f, 0.0f, 100.0f);
  s = LastOperationStat();
  EXPECT_EQ(uint64_t(s.overallRate), 0u);
  EXPECT_EQ(uint64_t(s.bytesProcessed), 0u);
  EXPECT_EQ(uint64_t(s.totalBytes), 0u);
  // The figures for reading are still sent; tag 513 drops just the overall rate, the processed
  // bytes and the total.
  EXPECT_EQ(uint64_t(s.readRate), 400'000u);
  EXPECT_EQ(uint64_t(s.bytesRead), 1'000'000u);

  // Without the attach flag no figures go with the percent.
  RWStat.flags = RWSTAT_ALL_DRIVES;
  stub1SetOperPercent(40.0f, 0.0f, 100.0f);
  s = LastOperationStat();
  _PROGRESS_RW_STATISTIC zero{};
  // RWStat still holds its byte counts here, so the zeros show that the flag decides whether they
  // are sent.
  EXPECT_EQ(0, std::memcmp(&s, &zero, 72));
}

TEST_F(ProgressStub1Test, CallersStatisticWithTheRange) {
  auto stat = OpenRun({1});
  _PROGRESS_RW_STATISTIC in{};
  in.bytesRead = 123;
  // The caller's figures go out unchanged while the percent is mapped to 20 + 50 * 0.4 = 40, and
  // the local 50 becomes the sub-operation's percent.
  stub1SetOperStatistic(50.0f, &in, 20.0f, 60.0f);
  EXPECT_EQ(Percents(PROGRESS_KIND_OPERATION), (std::vector<uint32_t>{40}));
  EXPECT_EQ(uint64_t(LastOperationStat().bytesRead), 123u);
  EXPECT_EQ(Percents(PROGRESS_KIND_SUBOPERATION).back(), 50u);
  stub1SetOperStatistic(60.0f, nullptr, 0.0f, 100.0f);
  EXPECT_EQ(Percents(PROGRESS_KIND_OPERATION).back(), 60u);
  // A null statistic is reported as zeros, not as the 123 bytes of the call before.
  EXPECT_EQ(uint64_t(LastOperationStat().bytesRead), 0u);
}

TEST_F(ProgressStub1Test, SubOperationEntryPoints) {
  auto stat = OpenRun({1});
  // Time passes before the new sub-operation starts, so a clock that was not restarted would show
  // 120 seconds below instead of 20.
  g_now += 100;
  stub1SetSubOperPercent(30.0f);
  EXPECT_EQ(Percents(PROGRESS_KIND_SUBOPERATION).back(), 30u);
  g_calls.clear();
  stub1NewSubOperation();  // back to 0, timed from now
  EXPECT_EQ(Percents(PROGRESS_KIND_SUBOPERATION), (std::vector<uint32_t>{0}));
  g_now += 20;
  stub1SetSubOperPercent(50.0f);
  const _PROGRESS_RW_STATISTIC s = Of(kRWStatistic).back().stat;
  EXPECT_EQ(uint32_t(s.elapsedSeconds), 20u);
}

TEST_F(ProgressStub1Test, EntryPointsWithoutProgressObject) {
  ASSERT_EQ(g_pOperStat, nullptr);
  // With the attach flag set there would be figures to send, yet without an object each entry
  // point has to return quietly.
  RWStat.flags = RWSTAT_ATTACH_TO_PROGRESS;
  stub1SetOperPercent(50.0f, 20.0f, 60.0f);
  stub1SetOperStatistic(50.0f, nullptr, 0.0f, 100.0f);
  stub1SetSubOperPercent(10.0f);
  stub1NewSubOperation();
  EXPECT_EQ(stub1AskBreakConfirmation(0, BreakQuestion{.ask = true, .dataLoss = true}), 0u);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(ProgressStub1Test, BreakQuestionThroughTheManager) {
  auto stat = OpenRun({0x2A});
  g_askAnswer = 1;
  // Operation 0 stands for the running one, so the question arrives with 0x2A. A non-zero number
  // such as the 9 below is passed on as given.
  EXPECT_EQ(stub1AskBreakConfirmation(0, BreakQuestion{.ask = true, .dataLoss = true}), 1u);
  EXPECT_EQ(stub1AskBreakConfirmation(9, BreakQuestion{}), 1u);
  auto asks = Of(kAskBreak);
  ASSERT_EQ(asks.size(), 2u);
  EXPECT_EQ(asks[0].a, 0x2Au);
  EXPECT_EQ(asks[0].b, 1u);  // the flags as 0 or 1
  EXPECT_EQ(asks[0].c, 1u);
  EXPECT_EQ(asks[1].a, 9u);
  EXPECT_EQ(asks[1].b, 0u);
  EXPECT_EQ(asks[1].c, 0u);
}

// The PutStat hook has no context argument, so its recorder has to store into a global.
std::vector<std::pair<uint32_t, float>> g_statuses;

int32_t RecordStatus(uint32_t code, void* data) {
  // The value is copied during the call, and the data is read as a float, which fits the two codes
  // sent by the test below.
  g_statuses.emplace_back(code, *static_cast<float*>(data));
  return 5;
}

TEST_F(ProgressStub1Test, PercentLimitsGoToPutStat) {
  ASSERT_NE(PutStat, nullptr);
  EXPECT_EQ(PutStat(21, nullptr), 0);  // the idle default ignores its data
  const PUTSTAT_PROC saved = PutStat;
  PutStat = RecordStatus;
  g_statuses.clear();
  stub1PutStatPercentLimits(20.0f, 60.5f);  // no progress object needed
  // The hook is restored before the assertions, because a failed ASSERT leaves the test at once
  // and would keep the recorder installed for later tests.
  PutStat = saved;
  ASSERT_EQ(g_statuses.size(), 2u);
  // Code 21 carries the lower limit and goes first, code 37 the upper one. Neither is truncated
  // here: 60.5 arrives whole.
  EXPECT_EQ(g_statuses[0], std::make_pair(21u, 20.0f));
  EXPECT_EQ(g_statuses[1], std::make_pair(37u, 60.5f));
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(ProgressStub1Test, EngineTableStartsWithDefaults) {
  ASSERT_EQ(g_pProgressFuncs, &g_progressFuncs);
  // Every default is callable and answers 0; a run over them reports into
  // nothing.
  COperStatistic stat;
  // The run is built over the engine's own table instead of the recorder's, which is why g_calls
  // has to stay empty to the end.
  stat.Create(g_pProgressFuncs);
  auto raw = MakeList({1});
  ASSERT_EQ(stat.SetOperations(AsList(raw)), 0u);
  stat.Open();
  stat.SetOperPercent(50.0f, nullptr);
  stat.SetComment(1, 2, "c");
  stat.Teletype("t");
  stat.EnableCancel();
  stat.SetOperError(1);
  // The 0 comes from the table's default answer.
  EXPECT_EQ(stat.AskBreakConfirmation(0, 1, 0), 0u);
  stat.Close();
  EXPECT_TRUE(g_calls.empty());
}

}  // namespace
