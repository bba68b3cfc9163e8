// SPDX-License-Identifier: GPL-2.0-or-later
// The two break checks between units of work: the one that asks the host
// to confirm a signalled break, and the one that only tells it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/services/breakcheck.h"

namespace breakcheck_test {

namespace {

struct Asked {
  uint32_t code;
  uint32_t word;
};
std::vector<Asked> g_asked;
int32_t g_answer = 0;

int32_t Answer(uint32_t code, void* data) {
  g_asked.push_back({code, data ? *static_cast<uint32_t*>(data) : 0xFFFFFFFFu});
  return g_answer;
}

class BreakCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = CritAns;
    CritAns = &Answer;
    g_asked.clear();
    BrkClear();
    BrokenOp = 0;
  }
  void TearDown() override {
    CritAns = saved_;
    BrkClear();
    BrokenOp = 0;
  }
  CRITANS_PROC saved_ = nullptr;
};

// Without a signalled break the host is not asked. A signalled break is
// put as a question (word 0) by the confirming check, whose yes stops the
// work, and as a notice (word 4) by the other, whose yes stops nothing.
TEST_F(BreakCheck, OnlyTheConfirmingCheckTakesTheHostsAnswer) {
  const struct {
    int (*check)();
    int32_t answer;
    uint32_t word;
    int stop;
  } cases[] = {
      {&SyncCheckBreak, 1, 0, 1},
      {&SyncCheckBreak, 0, 0, 0},
      {&AsyncCheckBreak, 1, 4, 0},
      {&AsyncCheckBreak, 0, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    g_asked.clear();
    g_answer = c.answer;
    BrokenOp = 0;
    EXPECT_EQ(c.check(), 0) << "nothing signalled";
    EXPECT_TRUE(g_asked.empty());
    SetBreak();
    EXPECT_EQ(c.check(), c.stop) << "answer " << c.answer;
    ASSERT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(g_asked[0].code, uint32_t{CRITANS_BREAK});
    EXPECT_EQ(g_asked[0].word, c.word);
  }
}

}  // namespace

}  // namespace breakcheck_test
