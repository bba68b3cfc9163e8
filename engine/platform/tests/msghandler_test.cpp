// SPDX-License-Identifier: GPL-2.0-or-later
// The file-system library's message handler: percent mapping, texts,
// message boxes and break checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "engine/platform/disks/rwstat.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/platform/tests/msghandler_fixture.h"

namespace {

// Drives OMVLBasicMessagesHandler directly and checks what it passes on: percents and texts land
// in the recording progress object, questions in QuestionLog. Make builds a handler for a given
// number of sub-operations and a percent slice, and runs Init before the test uses it. Break tests
// also work on process-wide flags and on the CritAns callback, which the guard member resets or
// restores around each test. NewProgress sends a report of its own, so tests that count reports
// clear the records before the call they measure.
class MsgHandlerTest : public ::testing::Test {
 protected:
  std::unique_ptr<OMVLBasicMessagesHandler> Make(int16_t subOps, float start, float end,
                                                 rwstat_* rw = nullptr, bool clear = true) {
    auto h = std::make_unique<OMVLBasicMessagesHandler>(subOps, false, start, end);
    EXPECT_EQ(h->Init(rw, clear, &stat, QuestionLog::Callback), 0u);
    return h;
  }
  HandlerStateGuard guard;
  RecordingStat stat;
};

// One step of a percent-mapping case: begin a sub-operation (when flags
// is not ~0) and then report a position.
struct Step {
  uint32_t newProgressFlags;  // ~0u: no NewProgress before the position
  // Unused when the flags are kNone, because NewProgress is then skipped.
  uint64_t maximum;
  uint64_t position;
};

// All steps run in order on one handler. An empty operPercents list means that the last step must
// report no operation percent at all, which is different from reporting 0.
struct MappingCase {
  const char* name;
  int16_t subOps;
  float start, end;
  std::vector<Step> steps;
  std::vector<float> operPercents;  // every SetOperPercent of the last step
};

// Marks a step without NewProgress; it is the same value as the ~0u named in Step.
constexpr uint32_t kNone = ~0u;
constexpr uint32_t kMain = OMVL::PROGRESS_MAIN;

}  // namespace

// With n sub-operations, the k-th at p percent gives ((k - 1) * 100 + p) / n with the fraction
// dropped, and the result is then scaled into start..end. Second of three at 50: 150 / 3 = 50.
// First of three at 50: 16.67 becomes 16. First of three at 60 inside 20..60: 20, then 20 + 20 *
// 0.4 = 28.
TEST_F(MsgHandlerTest, PercentMappingFollowsTheSliceAndTheSubOperations) {
  // With subOps 0 the position maps straight into the slice: 50 of 200 is 25 percent, and 20 + 25
  // * 0.4 = 30. A regular sub-operation reports there only when the slice is narrower than 0..100;
  // a main one reports in both cases.
  const MappingCase cases[] = {
      {"second of three, half-way", 3, 0, 100, {{0, 100, 100}, {0, 100, 50}}, {50.0f}},
      {"first of three, half-way drops the fraction", 3, 0, 100, {{0, 100, 50}}, {16.0f}},
      {"first of three inside 20..60", 3, 20, 60, {{0, 100, 60}}, {20.0f + 20.0f * 0.4f}},
      {"single work, full range, regular sub-operation", 0, 0, 100, {{0, 100, 50}}, {}},
      {"single work, full range, main sub-operation", 0, 0, 100, {{kMain, 100, 50}}, {50.0f}},
      {"single work, 20..60, regular", 0, 20, 60, {{0, 100, 50}}, {40.0f}},
      {"single work, 20..60, main", 0, 20, 60, {{kMain, 200, 50}}, {30.0f}},
      {"unknown number reports no operation percent", -1, 0, 100, {{kMain, 100, 50}}, {}},
      {"maximum 0 reports 0", 0, 20, 60, {{0, 0, 1234}}, {20.0f}},
      {"position before any sub-operation counts as the first",
       3,
       0,
       100,
       {{kNone, 0, 0}, {kNone, 0, 0}},
       {0.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = Make(c.subOps, c.start, c.end);
    for (const auto& s : c.steps) {
      stat.oper.clear();
      if (s.newProgressFlags != kNone) {
        h->NewProgress(s.newProgressFlags, s.maximum, nullptr);
        // Removes the report NewProgress made for its starting position, so that only the one from
        // SetPos is compared.
        stat.oper.clear();
      }
      h->SetPos(s.position);
    }
    // Must be an assertion that stops the test, since the loop below indexes both lists by the
    // expected size.
    ASSERT_EQ(stat.oper.size(), c.operPercents.size());
    for (size_t i = 0; i < c.operPercents.size(); ++i) {
      EXPECT_FLOAT_EQ(stat.oper[i].percent, c.operPercents[i]);
      EXPECT_FALSE(stat.oper[i].hasStatistic);
    }
  }
}

// The sub-operation percent ignores the slice: 150 of 200 is 75. Only the relative percent is
// scaled into 20..60. StepIt then adds 30 to the position, giving 180 of 200, or 90 percent.
TEST_F(MsgHandlerTest, SubOperationPercentAndRelativePercent) {
  auto h = Make(0, 20, 60);
  h->NewProgress(0, 200, nullptr);
  stat.sub.clear();
  h->SetPos(150);
  EXPECT_EQ(h->GetPercent(), 75u);
  ASSERT_EQ(stat.sub.size(), 1u);
  EXPECT_FLOAT_EQ(stat.sub[0], 75.0f);
  EXPECT_EQ(h->GetRelativePercent(), 50u);  // 20 + 75 * 40 / 100
  uint64_t step = 30;
  h->StepIt(step);
  EXPECT_EQ(h->GetPos(), 180u);
  EXPECT_EQ(h->GetMax(), 200u);
  EXPECT_EQ(h->GetPercent(), 90u);
}

TEST_F(MsgHandlerTest, MainSubOperationRestartsTheClocks) {
  auto h = Make(3, 0, 100);
  h->NewProgress(0, 10, nullptr);
  EXPECT_EQ(stat.mainBegun, 0);
  // Only the main flag notifies the progress object; the regular sub-operation before it left the
  // counter at 0.
  h->NewProgress(kMain, 10, nullptr);
  EXPECT_EQ(stat.mainBegun, 1);
  // NewProgress starts at position 0 of the second sub-operation: 33.
  ASSERT_FALSE(stat.oper.empty());
  EXPECT_FLOAT_EQ(stat.oper.back().percent, 33.0f);
}

TEST_F(MsgHandlerTest, NoProgressObjectMeansNoReports) {
  // Without Init the handler has no progress object, although one is
  // current.
  OMVLBasicMessagesHandler h(0, false, 0, 100);
  h.NewProgress(kMain, 100, "text %d", 1);
  h.SetPos(50);
  EXPECT_TRUE(stat.oper.empty());
  EXPECT_TRUE(stat.texts.empty());
}

// No progress object is given to Init, yet the reports arrive in stat. Position 100 of 100 must
// land on the end of the slice, 60.
TEST_F(MsgHandlerTest, InitDefaultsToTheCurrentProgressObject) {
  OMVLBasicMessagesHandler h(0, false, 20, 60);
  h.Init(nullptr, true, nullptr, nullptr);
  h.NewProgress(0, 100, nullptr);
  h.SetPos(100);
  ASSERT_FALSE(stat.oper.empty());
  EXPECT_FLOAT_EQ(stat.oper.back().percent, 60.0f);
}

// The expected rates follow bytes * 100 / time: 20000 * 100 / 200 = 10000 and 10000 * 100 / 400 =
// 2500. A time of 0 gives rate 0 instead of a division. The statistic is passed only when the tag
// is not 0 and at least one drive is set.
TEST_F(MsgHandlerTest, ReadWriteStatisticsGoWithThePercent) {
  struct Case {
    uint8_t readDrive, writeDrive;
    uint32_t tag;
    uint32_t readTime, writeTime;
    bool passed;
    uint64_t readRate, writeRate;
  } cases[] = {
      {0x80, 0x81, 1, 200, 400, true, 10000, 2500},  // bytes 20000 and 10000
      {0x80, 0, 1, 200, 400, true, 10000, 0},        // only the read side
      {0, 0x81, 1, 200, 400, true, 0, 2500},
      {0x80, 0x81, 1, 0, 0, true, 0, 0},       // no time, no rate
      {0x80, 0x81, 0, 200, 400, false, 0, 0},  // record not in use
      {0, 0, 1, 200, 400, false, 0, 0},        // nothing counted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.readDrive) << "/" << int(c.writeDrive) << " tag "
                                    << c.tag << " times " << c.readTime);
    rwstat_ rw{};
    rw.readDrive = c.readDrive;
    rw.writeDrive = c.writeDrive;
    rw.readTime = c.readTime;
    rw.bytesRead = 20000;
    rw.writeTime = c.writeTime;
    rw.bytesWritten = 10000;
    rw.tag = c.tag;
    stat.oper.clear();
    {
      auto h = Make(0, 20, 60, &rw, false);
      EXPECT_EQ(h->IsRWStatUsing(), c.passed);
      h->NewProgress(0, 100, nullptr);
      h->SetPos(10);
    }
    ASSERT_FALSE(stat.oper.empty());
    const auto& r = stat.oper.back();
    ASSERT_EQ(r.hasStatistic, c.passed);
    // Without a statistic the recorded copy is all zeros, so there is nothing to compare.
    if (!c.passed) continue;
    EXPECT_EQ(uint64_t(r.statistic.readRate), c.readRate);
    EXPECT_EQ(uint64_t(r.statistic.writeRate), c.writeRate);
    // A side whose drive is 0 must report zeros even though the record holds a time and a byte
    // count for it.
    EXPECT_EQ(uint64_t(r.statistic.readTime), c.readDrive ? c.readTime : 0);
    EXPECT_EQ(uint64_t(r.statistic.bytesRead), c.readDrive ? 20000u : 0u);
    EXPECT_EQ(uint64_t(r.statistic.bytesWritten), c.writeDrive ? 10000u : 0u);
    // The handler leaves the overall fields at 0, even when both sides are counted.
    EXPECT_EQ(uint64_t(r.statistic.overallRate), 0u);
    EXPECT_EQ(uint64_t(r.statistic.totalBytes), 0u);
  }
}

TEST_F(MsgHandlerTest, DestructionClearsTheRecordOnlyWhenAsked) {
  for (bool clear : {true, false}) {
    rwstat_ rw{};
    rw.readDrive = 0x80;
    rw.bytesRead = 77;
    rw.tag = 5;
    // The handler is destroyed at once, so what is checked next is the work of the destructor
    // alone. The tag is cleared along with the counters.
    Make(0, 0, 100, &rw, clear).reset();
    EXPECT_EQ(uint64_t(rw.bytesRead), clear ? 0u : 77u);
    EXPECT_EQ(uint32_t(rw.tag), clear ? 0u : 5u);
  }
}

// Each type is asked twice. Any reply other than 0 selects the yes value, which is why 7 is used
// and not 1, and reply 0 selects the no value. The unlisted types 6 and 99 still ask once, but
// with style 0 and an answer of 0 either way.
TEST_F(MsgHandlerTest, MessageBoxTableAndStyleWords) {
  struct Row {
    uint32_t type, style, yes, no;
  } rows[] = {{0, 0x80000000, 1, 0}, {1, 0x08000000, 1, 2}, {2, 0x48000000, 5, 3},
              {3, 0xC4000000, 6, 2}, {4, 0xC4000000, 6, 2}, {5, 0x48000000, 4, 2},
              {6, 0, 0, 0},          {99, 0, 0, 0}};
  auto h = Make(0, 0, 100);
  for (const auto& r : rows) {
    for (int32_t reply : {7, 0}) {
      SCOPED_TRACE(testing::Message() << "type " << r.type << " reply " << reply);
      // Has the callback copy the whole question while it runs, so the test does not read the
      // handler's block after MessageBox has returned.
      QuestionLog::Reset(reply, sizeof(MESSAGE_BOX_QUESTION));
      EXPECT_EQ(h->MessageBox(r.type, "Replace %s?", "a.txt"), reply ? r.yes : r.no);
      ASSERT_EQ(QuestionLog::asked.size(), 1u);
      EXPECT_EQ(QuestionLog::asked[0].code, 273u);
      MESSAGE_BOX_QUESTION q;
      std::memcpy(&q, QuestionLog::asked[0].block.data(), sizeof(q));
      EXPECT_EQ(q.style, r.style);
      EXPECT_STREQ(q.text, "Replace a.txt?");
    }
  }
}

// A null format or a text too long for the buffer leaves nothing to show, so the box answers with
// the no value of its type. The callback is set to answer 1, so a question that was asked after
// all would show as a yes.
TEST_F(MsgHandlerTest, UnreadableMessageBoxAnswersNoWithoutAsking) {
  const std::string huge(OMVLBasicMessagesHandler::kMaxFormatBuffer, 'x');
  struct Row {
    uint32_t type, no;
  } rows[] = {{0, 0}, {1, 2}, {2, 3}, {3, 2}, {4, 2}, {5, 2}};
  auto h = Make(0, 0, 100);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.type);
    QuestionLog::Reset(1);
    EXPECT_EQ(h->MessageBox(r.type, nullptr), r.no);
    EXPECT_EQ(h->MessageBox(r.type, "%s", huge.c_str()), r.no);
    EXPECT_TRUE(QuestionLog::asked.empty());
  }
}

// Type 3 ignores the pending break and asks as usual. The first type 4 box takes the break and
// answers 6, its yes value, without asking. The next one finds no break left, asks, and gets the
// no value 2.
TEST_F(MsgHandlerTest, PendingBreakAnswersYesNoBoxOnce) {
  auto h = Make(0, 0, 100);
  h->IntendBreak();
  QuestionLog::Reset(0);
  EXPECT_EQ(h->MessageBox(3, "Stop?"), 2u);  // only the Yes/No box consumes it
  EXPECT_EQ(QuestionLog::asked.size(), 1u);
  EXPECT_EQ(h->MessageBox(4, "Stop?"), 6u);
  EXPECT_EQ(QuestionLog::asked.size(), 1u);
  EXPECT_EQ(h->MessageBox(4, "Stop?"), 2u);  // consumed: asked again, answered no
  EXPECT_EQ(QuestionLog::asked.size(), 2u);
  EXPECT_FALSE(h->IsBreak(false));
}

TEST_F(MsgHandlerTest, BreakChecks) {
  auto h = Make(0, 0, 100);
  // Confirmation goes through the global CritAns, so it has to be set here; the guard puts the old
  // one back. Four bytes of the question block are copied for the check below.
  QuestionLog::Reset(0, 4);
  CritAns = QuestionLog::Callback;

  // An intended break needs no confirmation. IsBreak(false) only looks at it, IsBreak(true) takes
  // it, so the third call finds nothing.
  h->IntendBreak();
  EXPECT_TRUE(h->IsBreak(false));
  EXPECT_TRUE(h->IsBreak(true));
  EXPECT_FALSE(h->IsBreak(true));
  EXPECT_TRUE(QuestionLog::asked.empty());  // no break signalled: nobody asked

  SetBreak();
  EXPECT_FALSE(h->IsBreak(true));  // the caller did not confirm
  ASSERT_EQ(QuestionLog::asked.size(), 1u);
  EXPECT_EQ(QuestionLog::asked[0].code, 3u);
  EXPECT_EQ(QuestionLog::asked[0].block, (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(GetBreakFlags(), 0);  // reading took the request

  QuestionLog::answer = 1;
  SetBreak();
  EXPECT_TRUE(h->IsBreak(true));
  EXPECT_TRUE(h->IsBreak(true));  // confirmed break stays pending once more
  EXPECT_FALSE(h->IsBreak(true));

  // The broken-operation flag alone is a signal too.
  BrokenOp = 1;
  EXPECT_TRUE(h->IsBreak(false));
}

TEST_F(MsgHandlerTest, BreakIsConfirmedThroughGlobalCritAnsNotTheHandlersCallback) {
  auto h = Make(0, 0, 100);  // handler callback answers 1
  // With no global callback a signalled break cannot be confirmed and counts as no break. The
  // handler's own callback would have said yes, but it is not asked.
  CritAns = nullptr;
  SetBreak();
  EXPECT_FALSE(h->IsBreak(false));
  EXPECT_TRUE(QuestionLog::asked.empty());
}

TEST_F(MsgHandlerTest, FormatMessageBuffers) {
  auto h = Make(0, 0, 100);
  // FormatMessage takes a va_list, so this wrapper builds one from ordinary arguments.
  auto format = [&](const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char* r = h->FormatMessage(fmt, ap);
    va_end(ap);
    return r;
  };
  const std::string big(5000, 'y');
  char* text = format("%s!", big.c_str());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), big + "!");
  // Its own buffer comes back as it is, even when it holds conversions.
  std::strcpy(text, "50%d");
  // Formatting its own buffer again would read an argument for %d that was never passed, so the
  // handler must recognise the pointer and return it untouched.
  EXPECT_EQ(format(text), text);
  EXPECT_STREQ(text, "50%d");
  // This text and its terminator fill the buffer exactly. The "!" added below makes it one
  // character too long, and the result is null instead of a shortened text.
  const std::string tooBig(OMVLBasicMessagesHandler::kMaxFormatBuffer - 1, 'z');
  EXPECT_NE(format("%s", tooBig.c_str()), nullptr);
  EXPECT_EQ(format("%s!", tooBig.c_str()), nullptr);
  EXPECT_EQ(format(nullptr), nullptr);
}

// A bar without text opens but sends nothing, and neither does a null message, so seven calls
// leave four texts. PutMessage returns the length of the formatted text: "12 files" is 8 and "file
// a" is 6. Only the detail message is recorded with kind 1.
TEST_F(MsgHandlerTest, TextsReachTheTeletype) {
  auto h = Make(0, 0, 100);
  EXPECT_EQ(h->OpenBar(nullptr), 1u);
  EXPECT_EQ(h->OpenBar("Checking %s", "C:"), 1u);
  EXPECT_EQ(h->CloseBar(), 1u);
  EXPECT_EQ(h->PutMessage(OMVL::MSG_NORMAL, "%d files", 12), 8u);
  EXPECT_EQ(h->PutMessage(OMVL::MSG_DETAIL, "file %s", "a"), 6u);
  EXPECT_EQ(h->PutMessage(OMVL::MSG_TEXT, nullptr), 0u);
  EXPECT_EQ(h->NewProgress(0, 10, "Pass %d", 2), 0u);
  ASSERT_EQ(stat.texts.size(), 4u);
  const RecordedText expected[] = {{1, 0xFFFFFFFF, "Checking C:", 0},
                                   {1, 0xFFFFFFFF, "12 files", 0},
                                   {1, 0xFFFFFFFF, "file a", 1},
                                   {1, 0xFFFFFFFF, "Pass 2", 0}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(stat.texts[i].a, expected[i].a);
    EXPECT_EQ(stat.texts[i].b, expected[i].b);
    EXPECT_EQ(stat.texts[i].text, expected[i].text);
    EXPECT_EQ(stat.texts[i].kind, expected[i].kind);
  }
}

// A '%' in the text must not reach the trace as a conversion.
TEST_F(MsgHandlerTest, TeletypeTraceTakesTheTextLiterally) {
  OMVLBasicMessagesHandler h(0, true, 0, 100);
  h.Init(nullptr, true, &stat, QuestionLog::Callback);
  // If the finished text were used as a format again, %s and %n would take arguments that do not
  // exist, and %n would write through one. The result is the length of the literal text, 13.
  EXPECT_EQ(h.PutMessage(OMVL::MSG_NORMAL, "%s", "100%s %n done"), 13u);
}

TEST_F(MsgHandlerTest, PlainCallbackAdapters) {
  auto h = Make(0, 20, 60);
  h->NewProgress(0, 100, nullptr);
  ProgressSetPercent(h.get(), 50);
  EXPECT_EQ(h->GetPos(), 50u);
  EXPECT_FLOAT_EQ(stat.oper.back().percent, 40.0f);
  // The int becomes a 64-bit position with all bits set, not 0 and not 0xFFFFFFFF.
  ProgressSetPercent(h.get(), -1);  // widened with its sign
  EXPECT_EQ(h->GetPos(), ~uint64_t{0});
  // This adapter has no arguments to pass on, so the conversions in the text must come out
  // literally.
  ProgressPutMessage(h.get(), "100%s %d");
  ASSERT_FALSE(stat.texts.empty());
  EXPECT_EQ(stat.texts.back().text, "100%s %d");
}

TEST_F(MsgHandlerTest, SyncRequestIsNotHandledByTheBase) {
  auto h = Make(0, 0, 100);
  // Set first, so that the false below proves that SyncRequest cleared the flag and that it was
  // not simply never set.
  h->SetHandledFlag(true);
  int data = 0;
  EXPECT_EQ(h->SyncRequest(0x4D4F5645, &data), 0u);
  EXPECT_FALSE(h->IsRequestHandled());
  EXPECT_EQ(h->SubOperationsNumber(), 0);
}
