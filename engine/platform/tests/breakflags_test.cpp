// SPDX-License-Identifier: GPL-2.0-or-later
// The user-break state and the guard that locks breaking off.
#include <gtest/gtest.h>

#include "engine/base/operstatistic.h"
#include "engine/platform/disks/breakflags.h"

namespace {

// Checks the global break state: a level in BrkEnbl that says whether breaking is allowed, and two
// flags that record a break until they are read. Level 1 alone means enabled, 0 means disabled,
// and anything higher is a lock. The state outlives a test, so the fixture clears it before and
// after each one.
class BreakFlagsTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    BrkClear();
    SetBrkEnableValue(0);
  }
};

}  // namespace

TEST_F(BreakFlagsTest, EnableAndDisableLeaveLockLevelsAlone) {
  struct Case {
    uint8_t level;
    uint8_t afterEnable, afterDisable;
    int enabled;
  } cases[] = {{0, 1, 0, 0}, {1, 1, 0, 1}, {2, 2, 2, 0}, {255, 255, 255, 0}};
  for (const auto& c : cases) {
    SetBrkEnableValue(c.level);
    EXPECT_EQ(IsBrkEnabled(), c.enabled) << int(c.level);
    // Enabling raises 0 to 1 and disabling lowers 1 to 0, but neither touches a level of 2 or
    // more.
    BrkEnable();
    EXPECT_EQ(BrkEnbl.load(), c.afterEnable) << int(c.level);
    SetBrkEnableValue(c.level);
    BrkDisable();
    EXPECT_EQ(BrkEnbl.load(), c.afterDisable) << int(c.level);
  }
  SetBrkEnableValue(7);
  // Answers the level it replaces, so a caller can restore it later.
  EXPECT_EQ(SetBrkEnableValue(1), 7);
}

TEST_F(BreakFlagsTest, SignalAndFlagsAreTakenOnce) {
  SetBreak();
  EXPECT_EQ(IsBreakSignaled(), 1);
  EXPECT_EQ(IsBreakSignaled(), 0);
  SetBreak();
  BrokenOp = 1;
  // SetBreak counts 1 and BrokenOp 2, so both together read 3; reading clears both.
  EXPECT_EQ(GetBreakFlags(), 3);
  EXPECT_EQ(GetBreakFlags(), 0);
  BrokenOp = 1;
  EXPECT_EQ(GetBreakFlags(), 2);
  SetBreak();
  BrokenOp = 1;
  BrkClear();
  EXPECT_EQ(GetBreakFlags(), 0);
}

TEST_F(BreakFlagsTest, NestedGuardsLockAndOnlyTheOutermostRestores) {
  BrkEnable();
  {
    BreakGuard outer;
    EXPECT_EQ(BrkEnbl.load(), 255);
    EXPECT_EQ(IsBrkEnabled(), 0);
    {
      BreakGuard inner;
      // Neither call may get past the lock at 255.
      BrkEnable();
      BrkDisable();
      EXPECT_EQ(BrkEnbl.load(), 255);
      EXPECT_EQ(BreakGuard::_counter.load(), 2);
    }
    EXPECT_EQ(BrkEnbl.load(), 255);  // the inner guard put nothing back
    BrkEnable();
    EXPECT_EQ(IsBrkEnabled(), 0);
  }
  EXPECT_EQ(BreakGuard::_counter.load(), 0);
  EXPECT_EQ(BrkEnbl.load(), 1);
  EXPECT_EQ(IsBrkEnabled(), 1);
}

// The caller's break function and the progress object's flags read these
// very flags: a request, then a break at once, each cleared by reading.
TEST_F(BreakFlagsTest, ProgressBreakFunctionSetsTheseFlags) {
  COperStatistic stat;
  EXPECT_EQ(BreakOperation(1), 0u);
  EXPECT_EQ(BreakFlag.load(), 1);
  EXPECT_EQ(stat.GetBreakFlags(), 1u);
  EXPECT_EQ(stat.GetBreakFlags(), 0u);
  // Argument 0 sets BrokenOp, while 1 sets BreakFlag.
  BreakOperation(0);
  EXPECT_EQ(BrokenOp.load(), 1);
  EXPECT_EQ(stat.GetBreakFlags(), 2u);
  BreakOperation(1);
  BreakOperation(0);
  EXPECT_EQ(stat.GetBreakFlags(), 3u);
  EXPECT_EQ(stat.GetBreakFlags(), 0u);
}
