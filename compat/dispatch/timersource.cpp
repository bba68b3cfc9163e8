// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/dispatch/timersource.h"

namespace vxdispatch {

// Keeps one thread per timer that sleeps until the due time and then posts the handler to the
// serial queue instead of calling it itself. Set and Cancel change the shared state under the
// mutex and wake the thread, which reads it afresh on each pass.
TimerSource::TimerSource(SerialQueue& queue, std::function<void()> handler)
    : queue_(queue),
      handler_(std::move(handler)),
      cancelled_(std::make_shared<std::atomic<bool>>(false)) {
  thread_ = std::thread([this] { Run(); });
}

TimerSource::~TimerSource() {
  Cancel();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TimerSource::Set(Clock::duration start, Clock::duration interval) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_->load()) return;
    next_ = Clock::now() + start;
    interval_ = interval;
    armed_ = true;
  }
  changed_.notify_all();
}

void TimerSource::Cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_->store(true);
    armed_ = false;
  }
  changed_.notify_all();
}

void TimerSource::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopping_) return;
    if (!armed_) {
      changed_.wait(lock);
      continue;
    }
    const Clock::time_point due = next_;
    // A timeout alone is not enough: Set or Cancel may have taken the mutex before this thread got
    // it back.
    if (changed_.wait_until(lock, due) != std::cv_status::timeout || !armed_ || next_ != due)
      continue;
    // Counting from the due time rather than from now keeps late wake-ups from adding up.
    if (interval_ > Clock::duration::zero())
      next_ = due + interval_;
    else
      armed_ = false;
    // The handler's copy is shared with the queued work: the timer may be
    // destroyed while the work waits on the queue.
    auto cancelled = cancelled_;
    auto handler = std::make_shared<std::function<void()>>(handler_);
    queue_.Async([cancelled, handler] {
      if (!cancelled->load()) (*handler)();
    });
  }
}

}  // namespace vxdispatch
