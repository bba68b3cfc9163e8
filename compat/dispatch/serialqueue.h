// SPDX-License-Identifier: GPL-2.0-or-later
// A serial work queue: one worker thread runs the queued work items one at
// a time, in the order they were queued. Work may queue more work on its
// own queue (it runs after the current item); a synchronous call from the
// queue's own thread would wait for itself and runs the work at once.
//
// The queue lives until the process ends or the object is destroyed; the
// destructor lets the worker finish what is queued, then joins it.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vxdispatch {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& Label() const { return label_; }
  // Queues the work and returns at once.
  void Async(std::function<void()> work);
  // Queues the work and waits until it has run.
  void Sync(const std::function<void()>& work);
  // Whether the caller runs on this queue's worker.
  bool IsCurrent() const;

 private:
  void Run();

  const std::string label_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace vxdispatch
