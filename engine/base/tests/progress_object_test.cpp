// SPDX-License-Identifier: GPL-2.0-or-later
// The progress object against a recording progress table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "engine/base/tests/progress_recorder.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"

using namespace progress_testing;

namespace {

// A command's output without its trailing blanks.
std::string Shell(const std::string& cmd) {
  // The output of a command ends in a newline that would spoil the string comparisons. The loop
  // tests empty() first, since back() on an empty string is undefined.
  std::string out = vxtest::RunShell(cmd);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// "h m s" of a count of seconds within a day, as date(1) splits it.
std::string DateSplit(uint64_t seconds) {
  // The option -u keeps the local time zone out of the hours, and the dash in each field drops the
  // padding, so 3725 gives "1 2 5". A count of a day or more would wrap, as %H shows the hour of
  // the day.
  return Shell("date -u -d @" + std::to_string(seconds) + " '+%-H %-M %-S'");
}

// Same unpadded form as DateSplit, so that the two strings can be compared directly.
std::string Elapsed(const _PROGRESS_RW_STATISTIC& s) {
  return std::to_string(uint32_t(s.elapsedHours)) + " " +
         std::to_string(uint32_t(s.elapsedMinutes)) + " " +
         std::to_string(uint32_t(s.elapsedSeconds));
}
std::string Remaining(const _PROGRESS_RW_STATISTIC& s) {
  return std::to_string(uint32_t(s.remainingHours)) + " " +
         std::to_string(uint32_t(s.remainingMinutes)) + " " +
         std::to_string(uint32_t(s.remainingSeconds));
}

// Searches from the newest call backwards, because one setter may report a level more than once.
// If nothing matches, the test is marked as failed but goes on with a zeroed statistic.
_PROGRESS_RW_STATISTIC LastStat(uint32_t kind) {
  for (auto it = g_calls.rbegin(); it != g_calls.rend(); ++it)
    if (it->entry == kRWStatistic && it->a == kind) return it->stat;
  ADD_FAILURE() << "no statistic of kind " << kind;
  return {};
}

TEST_F(ProgressTest, OpenRegistersWithTheCallerAndStartsTheFirstOperation) {
  auto stat = OpenRun({0x123});
  // The checks below index up to g_calls[4], so a shorter recording has to end the test here.
  ASSERT_GE(g_calls.size(), 5u);
  // open with a copy of the list, then the break function, then operation
  // 0 and its sub-operation's first report
  EXPECT_EQ(g_calls[0].entry, kOpen);
  EXPECT_EQ(g_calls[0].list, MakeList({0x123}));
  // The break function is registered without a handle, and open only hands one out, which is why
  // the handle check further down starts at call 2.
  EXPECT_EQ(g_calls[1].entry, kSetBreakCallback);
  EXPECT_EQ(g_calls[1].callback, &BreakOperation);
  EXPECT_EQ(g_calls[2].entry, kSetOperation);
  EXPECT_EQ(g_calls[2].a, 0u);
  EXPECT_EQ(g_calls[3].entry, kSetPercent);
  EXPECT_EQ(g_calls[3].a, PROGRESS_KIND_SUBOPERATION);
  EXPECT_EQ(g_calls[4].entry, kRWStatistic);
  // Every call after open carries the handle the open function returned.
  for (size_t i = 2; i < g_calls.size(); ++i) EXPECT_EQ(g_calls[i].handle, kHostHandle) << i;

  g_calls.clear();
  stat->Close();
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].entry, kClose);
  EXPECT_EQ(g_calls[0].handle, kHostHandle);
}

TEST_F(ProgressTest, SetOperationsCopiesTheListAndRejectsBadOnes) {
  COperStatistic stat;
  stat.Create(&g_table);
  auto raw = MakeList({7, 8, 9});
  ASSERT_EQ(stat.SetOperations(AsList(raw)), 0u);
  // Byte 12 is the low byte of the second code, after 8 bytes of header and 4 of the first code.
  // In the caller's record the 8 becomes 238, so reading 8 at operation 1 proves that the object
  // holds its own copy.
  raw[12] = 0xEE;  // the caller's record may change afterwards
  stat.SetOperation(1);
  EXPECT_EQ(stat.GetOperationsNumber(), 3u);
  EXPECT_EQ(stat.GetCurrentOperationCode(), 8u);

  // A null list is answered with the no-memory code, unlike a malformed one.
  EXPECT_EQ(stat.SetOperations(nullptr), JRV_E_NO_MEMORY);
  auto shortList = MakeList({5});
  // A list with one code takes 12 bytes. A stated length of 11 cannot hold the header and a whole
  // code, so it is refused.
  le::put<uint32_t>(shortList.data(), 11);
  EXPECT_EQ(stat.SetOperations(AsList(shortList)), JRV_E_BAD_PARAMETER);
  // Neither failure touched the list held or the position.
  EXPECT_EQ(stat.GetOperationsNumber(), 3u);
  EXPECT_EQ(stat.GetCurrentOperationNumber(), 1u);
  EXPECT_EQ(stat.GetCurrentOperationCode(), 8u);

  // A new list starts again at operation 0.
  auto one = MakeList({180});
  ASSERT_EQ(stat.SetOperations(AsList(one)), 0u);
  EXPECT_EQ(stat.GetCurrentOperationNumber(), 0u);
  EXPECT_EQ(stat.GetCurrentOperationCode(), 180u);
}

TEST_F(ProgressTest, CodeBeyondTheRecordIsNotRead) {
  COperStatistic stat;
  auto raw = MakeList({42});
  // The length field still says 12, and it is the length that bounds the reading. Operation 0 has
  // its code at bytes 8 to 11, inside the record; operation 5 would need bytes 28 to 31, so its
  // code is given as 0.
  le::put<uint32_t>(raw.data() + 4, 1000);  // claims 1000 codes in 12 bytes
  ASSERT_EQ(stat.SetOperations(AsList(raw)), 0u);
  EXPECT_EQ(stat.GetCurrentOperationCode(), 42u);
  stat.SetOperation(5);
  EXPECT_EQ(stat.GetCurrentOperationCode(), 0u);
}

TEST_F(ProgressTest, UnchangedValueIsReportedOncePerSecond) {
  auto stat = OpenRun({1});
  g_calls.clear();
  // A new second lets one unchanged value through. The first 0 uses it up and the second 0 is
  // dropped.
  g_second += 1;
  stat->SetMainPercent(0.0f);
  stat->SetMainPercent(0.0f);
  EXPECT_EQ(Percents(PROGRESS_KIND_MAIN).size(), 1u);
  g_second += 1;
  stat->SetMainPercent(0.0f);
  EXPECT_EQ(Percents(PROGRESS_KIND_MAIN).size(), 2u);
  // A changed value goes through at once, any number of times a second.
  stat->SetMainPercent(1.0f);
  stat->SetMainPercent(2.0f);
  stat->SetMainPercent(2.0f);
  EXPECT_EQ(Percents(PROGRESS_KIND_MAIN), (std::vector<uint32_t>{0, 0, 1, 2}));
  // Each report is followed by its statistic.
  EXPECT_EQ(Of(kRWStatistic).size(), 4u);
}

TEST_F(ProgressTest, NotANumberIsAlwaysReported) {
  auto stat = OpenRun({1});
  g_calls.clear();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN compares unequal even to itself, so the repeated value counts as a change and is not held
  // back within the second. Both reports arrive as 0.
  stat->SetMainPercent(nan);
  stat->SetMainPercent(nan);
  EXPECT_EQ(Percents(PROGRESS_KIND_MAIN), (std::vector<uint32_t>{0, 0}));
}

TEST_F(ProgressTest, PercentIsTruncatedTowardZero) {
  auto stat = OpenRun({1});
  g_calls.clear();
  // Each value differs from the one before it, so the limit of one repeat per second holds none
  // back. Only the reported integer is truncated; the getter returns the float as it was set.
  for (float f : {99.99f, 0.5f, 12.0f, 100.0f}) stat->SetMainPercent(f);
  EXPECT_EQ(Percents(PROGRESS_KIND_MAIN), (std::vector<uint32_t>{99, 0, 12, 100}));
  EXPECT_FLOAT_EQ(stat->GetMainPercent(), 100.0f);
}

// The main percent is the share of the finished operations, 100 * current / count in integers,
// plus the current operation's percent divided by the count. For operation 1 of 3 at 50 that is 33
// + 16.67 = 49.67.
TEST_F(ProgressTest, OperationPercentDerivesTheMainPercent) {
  struct Case {
    uint32_t count, current;
    float oper, main;
  } cases[] = {
      {4, 1, 50.0f, 37.5f},       // 25 + 12.5
      {3, 1, 50.0f, 49.666666f},  // 100/3 truncated to 33, + 16.67
      {1, 0, 70.0f, 70.0f},
      {0, 0, 30.0f, 30.0f},  // no operations count as one
  };
  for (const Case& c : cases) {
    // Names the failing case in the output: 401 stands for four operations at number 1.
    SCOPED_TRACE(c.count * 100 + c.current);
    COperStatistic stat;
    stat.Create(&g_table);
    if (c.count) {
      std::vector<uint32_t> codes(c.count, 1);
      auto raw = MakeList(codes);
      // A case with count 0 skips this call, so the object has no list at all and must still
      // behave as if it had one operation.
      ASSERT_EQ(stat.SetOperations(AsList(raw)), 0u);
    }
    stat.SetOperation(c.current);
    stat.SetOperPercent(c.oper, nullptr);
    EXPECT_FLOAT_EQ(stat.GetOperPercent(), c.oper);
    EXPECT_NEAR(stat.GetMainPercent(), c.main, 1e-4);
    EXPECT_GE(stat.GetOperationsNumber(), 1u);
  }
}

TEST_F(ProgressTest, UnreportedOperationPercentStillDerivesTheMainPercent) {
  auto stat = OpenRun({1, 2});
  stat->SetOperPercent(40.0f, nullptr);
  EXPECT_FLOAT_EQ(stat->GetMainPercent(), 20.0f);
  // Moves the main percent off its derived value. Operation 0 of 2 at 40 gives 0 + 40 / 2 = 20, so
  // the next call has to bring 5 back to 20, which is a change and gets reported although the
  // operation's own report is held back.
  stat->SetMainPercent(5.0f);
  g_calls.clear();
  stat->SetOperPercent(40.0f, nullptr);  // same value, same second
  EXPECT_TRUE(Percents(PROGRESS_KIND_OPERATION).empty());
  EXPECT_FLOAT_EQ(stat->GetMainPercent(), 20.0f);
  EXPECT_EQ(Percents(PROGRESS_KIND_MAIN), (std::vector<uint32_t>{20}));
}

TEST_F(ProgressTest, NextOperationToTheLastOne) {
  auto stat = OpenRun({10, 20, 30});
  stat->NextOperation();
  EXPECT_FALSE(stat->IsLastOperation());
  stat->NextOperation();
  EXPECT_EQ(stat->GetCurrentOperationNumber(), 2u);
  EXPECT_TRUE(stat->IsLastOperation());
  EXPECT_EQ(stat->GetCurrentOperationCode(), 30u);
  EXPECT_FLOAT_EQ(stat->GetMainPercent(), 66.0f);  // 200 / 3 in integers

  // Sets the sub-operation to a value other than 0, so that its return to 0 below is a change and
  // goes out within the same second.
  stat->SetSubOperPercent(30.0f);
  g_calls.clear();
  // Steps past the end of the list: the position becomes 3 of 3, which makes 100 percent. No
  // operation is current there, so it is not the last one and its code is 0.
  stat->NextOperation();
  ASSERT_FALSE(Of(kSetOperation).empty());
  EXPECT_EQ(Of(kSetOperation)[0].a, 3u);
  EXPECT_EQ(Percents(PROGRESS_KIND_MAIN), (std::vector<uint32_t>{100}));
  // A new operation starts a new sub-operation at 0.
  EXPECT_EQ(Percents(PROGRESS_KIND_SUBOPERATION), (std::vector<uint32_t>{0}));
  EXPECT_FALSE(stat->IsLastOperation());
  EXPECT_EQ(stat->GetCurrentOperationCode(), 0u);
}

TEST_F(ProgressTest, NextOperationWithoutOperations) {
  COperStatistic stat;
  stat.Create(&g_table);
  // Without a list the count is taken as one, so a single step finishes everything: 100 * 1 / 1.
  stat.NextOperation();
  EXPECT_EQ(stat.GetOperationsNumber(), 1u);
  EXPECT_FLOAT_EQ(stat.GetMainPercent(), 100.0f);
  EXPECT_EQ(stat.GetCurrentOperationCode(), 0u);
}

TEST_F(ProgressTest, NegativeSubPercentShowsTheOperationPercent) {
  auto stat = OpenRun({1});
  stat->SetOperPercent(63.0f, nullptr);
  g_calls.clear();
  // A negative value is no percentage but a request to show the operation's percent at the
  // sub-operation level.
  stat->SetSubOperPercent(-1.0f);
  EXPECT_EQ(Percents(PROGRESS_KIND_SUBOPERATION), (std::vector<uint32_t>{63}));
}

// Remaining time is the estimated total less the elapsed time. 3725 seconds at 25 percent make a
// total of 14900, so 11175 remain, which is 3 h 6 min 15 s. Every case must stay below one day, or
// DateSplit would wrap.
TEST_F(ProgressTest, ElapsedAndRemainingTimes) {
  struct Case {
    uint64_t elapsed;
    float percent;
  } cases[] = {{3725, 25.0f}, {59, 50.0f}, {7200, 80.0f}, {1, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed);
    // The object takes its start time when it opens, so this must come before the clock is moved.
    auto stat = OpenRun({1});
    g_now += static_cast<int64_t>(c.elapsed);
    stat->SetMainPercent(c.percent);
    const uint64_t total = static_cast<uint64_t>(static_cast<double>(c.elapsed * 100) / c.percent);
    const _PROGRESS_RW_STATISTIC s = LastStat(PROGRESS_KIND_MAIN);
    EXPECT_EQ(Elapsed(s), DateSplit(c.elapsed));
    EXPECT_EQ(Remaining(s), DateSplit(total - c.elapsed));
    // Puts the clock back so that each case starts from the same moment.
    g_now -= static_cast<int64_t>(c.elapsed);
  }
}

// The estimate divides by the percent and has no value at 0. Both times are then reported as zero,
// even the elapsed one, though 5000 seconds have passed.
TEST_F(ProgressTest, TimesAreZeroWhileTheValueIsZero) {
  auto stat = OpenRun({1});
  stat->SetMainPercent(10.0f);
  g_now += 5000;
  g_second += 1;
  stat->SetMainPercent(0.0f);
  const _PROGRESS_RW_STATISTIC s = LastStat(PROGRESS_KIND_MAIN);
  EXPECT_EQ(Elapsed(s), "0 0 0");
  EXPECT_EQ(Remaining(s), "0 0 0");
}

TEST_F(ProgressTest, EachLevelTimesFromItsOwnStart) {
  auto stat = OpenRun({1, 2});  // open at t
  g_now += 2000;
  stat->NextOperation();  // operation starts at t + 2000
  g_now += 500;
  stat->SetSubOperation();  // sub-operation starts at t + 2500
  g_now += 500;
  stat->SetMainPercent(50.0f);
  // This also derives a main percent of 75, from 50 + 50 / 2, and reports it. The last main
  // statistic is therefore this derived one, still timed from the opening.
  stat->SetOperPercent(50.0f, nullptr);
  stat->SetSubOperPercent(50.0f);
  EXPECT_EQ(Elapsed(LastStat(PROGRESS_KIND_MAIN)), DateSplit(3000));
  EXPECT_EQ(Elapsed(LastStat(PROGRESS_KIND_OPERATION)), DateSplit(1000));
  EXPECT_EQ(Elapsed(LastStat(PROGRESS_KIND_SUBOPERATION)), DateSplit(500));

  stat->NotifyMainSubOperationHasBegun();  // both clocks restart now
  g_now += 10;
  stat->SetOperPercent(60.0f, nullptr);
  stat->SetSubOperPercent(60.0f);
  EXPECT_EQ(Elapsed(LastStat(PROGRESS_KIND_OPERATION)), "0 0 10");
  EXPECT_EQ(Elapsed(LastStat(PROGRESS_KIND_SUBOPERATION)), "0 0 10");
}

TEST_F(ProgressTest, OnlyTheOperationLevelCarriesTheCallersStatistic) {
  auto stat = OpenRun({1});
  _PROGRESS_RW_STATISTIC in{};
  in.readTime = 11;
  in.writeTime = 12;
  in.readRate = 13;
  in.writeRate = 14;
  in.overallRate = 15;
  in.bytesRead = 16;
  in.bytesWritten = 17;
  in.bytesProcessed = 18;
  in.totalBytes = 0x1122334455667788ull;
  in.elapsedHours = 99;  // overwritten by the object's own times
  in.remainingSeconds = 99;
  g_now += 30;
  stat->SetOperPercent(50.0f, &in);
  const _PROGRESS_RW_STATISTIC op = LastStat(PROGRESS_KIND_OPERATION);
  // The first 72 bytes carry the caller's transfer figures and end before the times. The times are
  // checked apart because the object replaces the 99s with its own: 30 seconds at 50 percent leave
  // 30 more.
  EXPECT_EQ(0, std::memcmp(&op, &in, 72));
  EXPECT_EQ(Elapsed(op), "0 0 30");
  EXPECT_EQ(Remaining(op), "0 0 30");
  // The main level derived from it reports no transfer figures.
  const _PROGRESS_RW_STATISTIC main = LastStat(PROGRESS_KIND_MAIN);
  _PROGRESS_RW_STATISTIC zero{};
  EXPECT_EQ(0, std::memcmp(&main, &zero, 72));
  // Nor does an operation report without one.
  stat->SetOperPercent(60.0f, nullptr);
  const _PROGRESS_RW_STATISTIC bare = LastStat(PROGRESS_KIND_OPERATION);
  EXPECT_EQ(0, std::memcmp(&bare, &zero, 72));
}

TEST_F(ProgressTest, PassThroughCalls) {
  auto stat = OpenRun({77, 88});
  // Moves to operation 1, so that the number passed with the error below can be told from a
  // default of 0.
  stat->NextOperation();
  g_calls.clear();
  stat->Teletype("line");
  stat->Teletype(2, 3, "other", -4);
  stat->SetComment(5, 6, "comment");
  stat->EnableCancel();
  stat->DisableCancel();
  stat->SetOperError(JRV_E_BROKEN_BY_USER);
  ASSERT_EQ(g_calls.size(), 6u);
  for (const Call& c : g_calls) EXPECT_EQ(c.handle, kHostHandle);
  // The short form of Teletype fills in the other arguments itself: 1, 0xFFFFFFFF and kind 0. The
  // long form passes its own through, including a negative kind.
  EXPECT_EQ(g_calls[0].entry, kTeletype);
  EXPECT_EQ(g_calls[0].a, 1u);
  EXPECT_EQ(g_calls[0].b, 0xFFFFFFFFu);
  EXPECT_EQ(g_calls[0].text, "line");
  EXPECT_EQ(g_calls[0].kind, 0);
  EXPECT_EQ(g_calls[1].a, 2u);
  EXPECT_EQ(g_calls[1].b, 3u);
  EXPECT_EQ(g_calls[1].kind, -4);
  EXPECT_EQ(g_calls[2].entry, kSetComment);
  EXPECT_EQ(g_calls[2].text, "comment");
  EXPECT_EQ(g_calls[2].a, 5u);
  EXPECT_EQ(g_calls[3].entry, kEnableCancel);
  EXPECT_EQ(g_calls[3].a, 1u);
  // Disabling goes through the same table entry as enabling, with 0 as the argument.
  EXPECT_EQ(g_calls[4].a, 0u);
  EXPECT_EQ(g_calls[5].entry, kOperError);
  EXPECT_EQ(g_calls[5].a, 1u);  // the current operation
  EXPECT_EQ(g_calls[5].b, JRV_E_BROKEN_BY_USER);
}

TEST_F(ProgressTest, BreakQuestionAndBreakFunction) {
  auto stat = OpenRun({300, 301});
  // Operation 1 has code 301, which the first question must turn its 0 into; a code other than 0,
  // such as 55, is passed on unchanged.
  stat->NextOperation();
  g_calls.clear();
  g_askAnswer = 7;
  EXPECT_EQ(stat->AskBreakConfirmation(0, 1, 0), 7u);
  EXPECT_EQ(stat->AskBreakConfirmation(55, 0, 1), 7u);
  auto asks = Of(kAskBreak);
  ASSERT_EQ(asks.size(), 2u);
  EXPECT_EQ(asks[0].a, 301u);  // 0 stands for the current operation's code
  EXPECT_EQ(asks[0].b, 1u);
  EXPECT_EQ(asks[1].a, 55u);
  EXPECT_EQ(asks[1].c, 1u);

  // The function the caller got at Open: a request, then a break at once.
  EXPECT_EQ(BreakOperation(1), 0u);
  EXPECT_EQ(stat->GetBreakFlags(), 1u);
  EXPECT_EQ(stat->GetBreakFlags(), 0u);  // reading cleared it
  BreakOperation(0);
  EXPECT_EQ(stat->GetBreakFlags(), 2u);
  // The two kinds add up until they are read: bit 0 for the request and bit 1 for the immediate
  // break give 3.
  BreakOperation(1);
  BreakOperation(0);
  EXPECT_EQ(stat->GetBreakFlags(), 3u);
  EXPECT_EQ(stat->GetBreakFlags(), 0u);
}

TEST_F(ProgressTest, NewestObjectIsCurrentUntilDestroyed) {
  // g_pOperStat is shared by the whole process, so this holds only if every earlier test has
  // destroyed its progress object.
  EXPECT_EQ(g_pOperStat, nullptr);
  auto first = std::make_unique<COperStatistic>();
  EXPECT_EQ(g_pOperStat, first.get());
  EXPECT_EQ(first->GetObjType(), OBJ_TYPE_PROGRESS);
  auto second = std::make_unique<COperStatistic>();
  EXPECT_EQ(g_pOperStat, second.get());
  first.reset();  // an older object leaves the current one alone
  EXPECT_EQ(g_pOperStat, second.get());
  second.reset();
  EXPECT_EQ(g_pOperStat, nullptr);
}

// Create() is left out, so there is no function table to call. The state is still kept: one
// operation at 50 gives a main percent of 50, and the break question is answered with 0 without
// being asked.
TEST_F(ProgressTest, ObjectWithoutTableStaysQuiet) {
  COperStatistic stat;
  auto raw = MakeList({1});
  ASSERT_EQ(stat.SetOperations(AsList(raw)), 0u);
  stat.Open();
  stat.SetOperPercent(50.0f, nullptr);
  stat.Teletype("x");
  EXPECT_EQ(stat.AskBreakConfirmation(0, 1, 1), 0u);
  stat.Close();
  EXPECT_TRUE(g_calls.empty());
  EXPECT_FLOAT_EQ(stat.GetMainPercent(), 50.0f);
}

}  // namespace
