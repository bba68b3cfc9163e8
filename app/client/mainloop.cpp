// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/client/mainloop.h"

namespace vxapp {

// Runs the heartbeat timer on a serial queue. timer_ is touched only on that queue, so a change
// never overlaps a tick.
QueueMainLoop::~QueueMainLoop() {
  queue_.Sync([this] { timer_.reset(); });
}

void QueueMainLoop::StartRepeating(std::chrono::milliseconds interval, std::function<void()> tick) {
  queue_.Sync([&] {
    interval_ = interval;
    timer_ = std::make_unique<vxdispatch::TimerSource>(queue_, std::move(tick));
    timer_->Set(interval, interval);
  });
}

void QueueMainLoop::FireNow() {
  // From the main thread (a tick) or from elsewhere alike.
  auto move = [this] {
    // Firing at once keeps the old interval for later ticks.
    if (timer_) timer_->Set(std::chrono::milliseconds(0), interval_);
  };
  if (queue_.IsCurrent())
    move();
  else
    queue_.Sync(move);
}

void QueueMainLoop::StopRepeating() {
  auto stop = [this] { timer_.reset(); };
  // A tick may stop its own timer; Sync from the queue itself would wait forever.
  if (queue_.IsCurrent())
    stop();
  else
    queue_.Sync(stop);
}

}  // namespace vxapp
