// SPDX-License-Identifier: GPL-2.0-or-later
// The timer on a serial queue: first firing, repeats, a firing moved back
// by setting it again, and nothing after a cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "compat/dispatch/timersource.h"

namespace {

using namespace std::chrono;
using vxdispatch::SerialQueue;
using vxdispatch::TimerSource;

TEST(TimerSource, FiresOnItsQueueAndRepeats) {
  SerialQueue q("test.timer");
  std::atomic<int> fired{0};
  std::atomic<bool> onQueue{true};
  TimerSource t(q, [&] {
    if (!q.IsCurrent()) onQueue = false;
    ++fired;
  });
  t.Set(milliseconds(50), milliseconds(50));
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(fired.load(), 0);
  std::this_thread::sleep_for(milliseconds(250));
  EXPECT_GE(fired.load(), 3);
  EXPECT_TRUE(onQueue.load());
}

TEST(TimerSource, SettingAgainMovesTheNextFiring) {
  SerialQueue q("test.timer");
  std::atomic<int> fired{0};
  TimerSource t(q, [&] { ++fired; });
  t.Set(milliseconds(150), milliseconds(0));
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(milliseconds(80));
    t.Set(milliseconds(150), milliseconds(0));  // a new event pushes the firing back
  }
  EXPECT_EQ(fired.load(), 0);
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(fired.load(), 1);  // once: no interval
}

TEST(TimerSource, NothingRunsAfterCancelOnItsQueue) {
  SerialQueue q("test.timer");
  std::atomic<int> fired{0};
  auto t = std::make_unique<TimerSource>(q, [&] { ++fired; });
  t->Set(milliseconds(0), milliseconds(5));
  // Held busy, the queue collects firings; cancelling on the queue drops them.
  q.Sync([&] {
    std::this_thread::sleep_for(milliseconds(50));
    t->Cancel();
  });
  const int seen = fired.load();
  std::this_thread::sleep_for(milliseconds(50));
  q.Sync([] {});
  EXPECT_EQ(fired.load(), seen);
  q.Sync([&] { t.reset(); });  // destroyed on its own queue, as the daemon does
}

}  // namespace
