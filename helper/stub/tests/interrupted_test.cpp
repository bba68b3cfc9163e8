// SPDX-License-Identifier: GPL-2.0-or-later
// Operations a crash cut off: the engine asks about them while it starts,
// so the question reaches the front end only when the driver installed its
// callback before the start; a disk on which one waits is always shown and
// shown as waiting, and nothing else is done to it.
#include <gtest/gtest.h>

#include "helper/stub/tests/driver_fixture.h"
#include "mirel/errorcodes.h"

namespace {

using drivertest::DriverTest;
using drivertest::DualDisk;
using drivertest::P;
using drivertest::Result;
using namespace stubdriver;

_RESTART_QUESTION Question(uint32_t disk, uint32_t kind, bool redistribution) {
  _RESTART_QUESTION q{};
  q.size = sizeof q;
  q.diskNumber = disk;
  q.kind = kind;
  q.redistribution = redistribution ? 1 : 0;
  return q;
}

class Interrupted : public DriverTest {
 protected:
  void TearDown() override {
    stub_set_interrupted_handler(nullptr);
    DriverTest::TearDown();
  }
};

// The handler hears of every interrupted operation with its disk and kind;
// its answer goes back to the engine as it is, and without a handler the
// operation is finished (answer 1).
TEST_F(Interrupted, TheQuestionReachesTheHandlerWhileTheEngineStarts) {
  struct Case {
    const char* name;
    bool handler;
    int answer;
    int32_t expected;
  };
  const Case cases[] = {
      {"finish", true, 1, 1},
      {"leave", true, 2, 2},
      {"undo", true, 0, 0},
      {"no handler finishes", false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine() = fake::Engine{};
    Install({DualDisk(), DualDisk()});
    engine().interrupted = {Question(1, RESTART_KIND_MOVE, true)};
    std::vector<StubInterrupted> heard;
    if (c.handler) {
      stub_set_interrupted_handler([&heard, &c](const StubInterrupted& w) {
        heard.push_back(w);
        return c.answer;
      });
    } else {
      stub_set_interrupted_handler(nullptr);
    }
    Reload();
    ASSERT_EQ(engine().interruptedAnswers.size(), 1u) << "the engine found no question callback";
    EXPECT_EQ(engine().interruptedAnswers[0], c.expected);
    if (c.handler) {
      ASSERT_EQ(heard.size(), 1u);
      EXPECT_EQ(heard[0].disk, 1u);
      EXPECT_EQ(heard[0].kind, static_cast<uint32_t>(RESTART_KIND_MOVE));
      EXPECT_TRUE(heard[0].redistribution);
    }
  }
}

// A disk whose restart record stands is published whatever its partitions
// look like now (here the Windows entry is out of the table), flagged as
// waiting and offering no limits; a redistribution or a layout repair of it
// is refused with a text before anything is queued.
TEST_F(Interrupted, ADiskWithAnInterruptedOperationIsShownAndLeftAlone) {
  fake::Disk half = DualDisk("Half Done");
  half.parts.pop_back();
  half.restartRecord = true;
  fake::Disk whole = DualDisk("Still Waiting");
  whole.restartRecord = true;
  Install({half, whole, DualDisk("Sound")});
  Reload();
  const std::vector<DiskRecord> r = Records();
  ASSERT_EQ(r.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r[i].number, static_cast<uint32_t>(i));
    EXPECT_EQ(r[i].flags & DISK_FLAG_PENDING, static_cast<uint32_t>(DISK_FLAG_PENDING));
    EXPECT_EQ(r[i].leftMinSize, 0u);
    EXPECT_EQ(r[i].leftMaxSize, 0u);
    EXPECT_NE(r[i].size, 0u);
  }
  EXPECT_STREQ(r[0].name, "Half Done");
  EXPECT_EQ(r[2].flags, 0u);
  for (uint32_t number : {0u, 1u}) {
    engine().calls.clear();
    const Result redistribute = Run([&](StubResultHandler onResult) {
      stub_redistribute(number, 64 << 20, nullptr, onResult, nullptr);
    });
    EXPECT_EQ(redistribute.code, static_cast<uint32_t>(JRV_E_RESTART_PENDING));
    EXPECT_NE(redistribute.text, "<error>");
    const Result repair =
        Run([&](StubResultHandler onResult) { stub_fixlayout(number, onResult); });
    EXPECT_EQ(repair.code, static_cast<uint32_t>(JRV_E_RESTART_PENDING));
    for (uint32_t code : engine().Codes()) EXPECT_NE(code, ACT_APPLY);
  }
}

}  // namespace
