// SPDX-License-Identifier: GPL-2.0-or-later
// The timer on a serial queue: first firing, repeats, a firing moved back
// by setting it again, and nothing after a cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "compat/dispatch/timersource.h"

namespace {

using namespace std::chrono;
using vxdispatch::SerialQueue;
using vxdispatch::TimerSource;

// The tests judge the times the handler saw, not what a sleep of the test
// thread happened to last: on a loaded machine a sleep may run long.
TEST(TimerSource, FiresOnItsQueueAndRepeats) {
  SerialQueue q("test.timer");
  std::mutex m;
  std::vector<TimerSource::Clock::time_point> times;
  std::atomic<bool> onQueue{true};
  TimerSource t(q, [&] {
    if (!q.IsCurrent()) onQueue = false;
    std::lock_guard<std::mutex> lock(m);
    times.push_back(TimerSource::Clock::now());
  });
  const auto set = TimerSource::Clock::now();
  t.Set(milliseconds(50), milliseconds(50));
  const auto deadline = set + seconds(10);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m);
      if (times.size() >= 3) break;
    }
    ASSERT_LT(TimerSource::Clock::now(), deadline) << "the timer did not repeat";
    std::this_thread::sleep_for(milliseconds(10));
  }
  t.Cancel();
  std::lock_guard<std::mutex> lock(m);
  // Firings keep to their schedule (a late one may be followed at once by
  // the next that is due), and none comes before its time.
  for (size_t i = 0; i < times.size(); ++i)
    EXPECT_GE(times[i] - set, milliseconds(50) * int(i + 1));
  EXPECT_TRUE(onQueue.load());
}

TEST(TimerSource, SettingAgainMovesTheNextFiring) {
  SerialQueue q("test.timer");
  std::mutex m;
  std::vector<TimerSource::Clock::time_point> times;
  TimerSource t(q, [&] {
    std::lock_guard<std::mutex> lock(m);
    times.push_back(TimerSource::Clock::now());
  });
  TimerSource::Clock::time_point lastSet{};
  for (int i = 0; i < 4; ++i) {
    lastSet = TimerSource::Clock::now();
    t.Set(milliseconds(150), milliseconds(0));  // a new event pushes the firing back
    std::this_thread::sleep_for(milliseconds(80));
  }
  // Let it fire, then wait as long again to see it fire no second time.
  const auto deadline = lastSet + seconds(10);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m);
      if (!times.empty()) break;
    }
    ASSERT_LT(TimerSource::Clock::now(), deadline) << "the timer never fired";
    std::this_thread::sleep_for(milliseconds(10));
  }
  std::this_thread::sleep_for(milliseconds(300));
  q.Sync([] {});
  std::lock_guard<std::mutex> lock(m);
  // A sleep of the loop may have outlasted the delay, letting an earlier
  // setting fire; whatever fired, it fired no sooner than 150 ms after the
  // setting before it, and only once for the last one (no interval).
  ASSERT_FALSE(times.empty());
  EXPECT_GE(times.back() - lastSet, milliseconds(150));
  EXPECT_LE(times.size(), 4u);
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
