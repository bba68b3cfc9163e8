// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/dispatch/serialqueue.h"

#include <future>

namespace vxdispatch {

// Runs queued work on one thread: callers push items under the mutex and wake the worker, which
// takes them from the front and runs each with the mutex released, so work can queue more.
SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
  worker_ = std::thread([this] { Run(); });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so the worker cannot miss it between testing its condition and going to
    // sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) {
    if (IsCurrent())
      worker_.detach();
    else
      worker_.join();
  }
}

void SerialQueue::Async(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    work_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void SerialQueue::Sync(const std::function<void()>& work) {
  if (IsCurrent()) {
    work();
    return;
  }
  std::promise<void> done;
  Async([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

bool SerialQueue::IsCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

void SerialQueue::Run() {
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The condition is tested before sleeping, so work queued before the worker got here is not
      // missed.
      wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
      // Everything queued before the end still runs.
      if (work_.empty()) return;
      next = std::move(work_.front());
      work_.pop_front();
    }
    next();
  }
}

}  // namespace vxdispatch
