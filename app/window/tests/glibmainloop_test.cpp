// SPDX-License-Identifier: GPL-2.0-or-later
// GLib's main context as the helper client's main thread: work handed from
// other threads runs there in the order handed; the heartbeat repeats,
// fires at once when asked and stops for good.
#include "app/window/glibmainloop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Runs the default main context until done() holds or the time is up.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds most) {
  const auto end = std::chrono::steady_clock::now() + most;
  while (!done() && std::chrono::steady_clock::now() < end)
    g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
  return done();
}

TEST(GlibMainLoop, WorkFromOtherThreadsRunsOnTheMainThreadInOrder) {
  vxapp::GlibMainLoop main;
  EXPECT_TRUE(main.IsMain());
  std::vector<int> ran;
  std::atomic<int> notMain{0};
  std::thread other([&] {
    EXPECT_FALSE(main.IsMain());
    for (int i = 0; i < 500; ++i)
      main.Post([&, i] {
        if (!main.IsMain()) ++notMain;
        ran.push_back(i);
      });
  });
  other.join();
  // Work handed from the main thread itself runs later, not inside Post.
  bool inside = true;
  main.Post([&] { inside = false; });
  EXPECT_TRUE(inside);
  ASSERT_TRUE(RunUntil([&] { return !inside; }, 5s));
  ASSERT_EQ(ran.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(ran[i], i);
  EXPECT_EQ(notMain.load(), 0);
}

TEST(GlibMainLoop, TheHeartbeatRepeatsFiresNowAndStops) {
  vxapp::GlibMainLoop main;
  std::vector<std::chrono::steady_clock::time_point> ticks;
  const auto start = std::chrono::steady_clock::now();
  main.StartRepeating(100ms, [&] { ticks.push_back(std::chrono::steady_clock::now()); });
  ASSERT_TRUE(RunUntil([&] { return ticks.size() >= 2; }, 2s));
  EXPECT_GE(ticks[0] - start, 90ms);
  EXPECT_GE(ticks[1] - ticks[0], 90ms);

  // Fired now: the next tick at once, then every interval from there.
  const auto fired = std::chrono::steady_clock::now();
  const size_t before = ticks.size();
  main.FireNow();
  ASSERT_TRUE(RunUntil([&] { return ticks.size() > before; }, 2s));
  EXPECT_LT(ticks[before] - fired, 50ms);
  ASSERT_TRUE(RunUntil([&] { return ticks.size() > before + 1; }, 2s));
  EXPECT_GE(ticks[before + 1] - ticks[before], 90ms);

  // A tick that asks for the next one at once, as the first look-up does.
  int inner = 0;
  main.StartRepeating(10s, [&] {
    if (++inner == 1) main.FireNow();
  });
  main.FireNow();
  ASSERT_TRUE(RunUntil([&] { return inner >= 2; }, 2s));

  // Stopped, from inside a tick: no tick after.
  int stopped = 0;
  main.StartRepeating(20ms, [&] {
    ++stopped;
    main.StopRepeating();
  });
  RunUntil([] { return false; }, 300ms);
  EXPECT_EQ(stopped, 1);
}

}  // namespace
