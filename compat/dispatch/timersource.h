// SPDX-License-Identifier: GPL-2.0-or-later
// A timer whose handler runs on a serial queue: first after a delay, then
// every interval. Setting it again moves the next firing; cancelling it
// stops it for good, and a firing already queued but not yet run is
// dropped, so a handler never runs after Cancel returned on its own queue.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "compat/dispatch/serialqueue.h"

namespace vxdispatch {

class TimerSource {
 public:
  using Clock = std::chrono::steady_clock;
  TimerSource(SerialQueue& queue, std::function<void()> handler);
  ~TimerSource();
  TimerSource(const TimerSource&) = delete;
  TimerSource& operator=(const TimerSource&) = delete;

  // Next firing after `start`, then every `interval` (zero: once).
  void Set(Clock::duration start, Clock::duration interval);
  // Stops the timer: no handler runs after this, unless one already runs.
  void Cancel();

 private:
  void Run();

  SerialQueue& queue_;
  std::function<void()> handler_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false, stopping_ = false;
  Clock::time_point next_{};
  Clock::duration interval_{};
  std::thread thread_;
};

}  // namespace vxdispatch
