// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/dispatch/serialqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using vxdispatch::SerialQueue;

// Work queued from several threads runs one item at a time, never two at
// once, and each thread's items in the order it queued them.
TEST(SerialQueue, RunsOneItemAtATimeInQueueOrder) {
  std::vector<int> seen;
  std::atomic<int> running{0};
  bool overlapped = false;
  {
    SerialQueue q("org.vantryx.test");
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
      producers.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i)
          q.Async([&, t, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            seen.push_back(t * 1000 + i);
            running.fetch_sub(1);
          });
      });
    for (auto& p : producers) p.join();
  }  // the destructor drains the queue
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(seen.size(), 200u);
  int last[4] = {-1, -1, -1, -1};
  for (int v : seen) {
    EXPECT_GT(v % 1000, last[v / 1000]) << v;
    last[v / 1000] = v % 1000;
  }
}

TEST(SerialQueue, SyncWaitsAndKnowsItsOwnThread) {
  SerialQueue q("org.vantryx.test");
  EXPECT_FALSE(q.IsCurrent());
  bool inside = false, nested = false;
  q.Sync([&] {
    inside = q.IsCurrent();
    // A synchronous call from the queue itself runs at once instead of
    // waiting for itself.
    q.Sync([&] { nested = true; });
  });
  EXPECT_TRUE(inside);
  EXPECT_TRUE(nested);
  EXPECT_EQ(q.Label(), "org.vantryx.test");
}

}  // namespace
