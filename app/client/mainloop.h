// SPDX-License-Identifier: GPL-2.0-or-later
// The application's main thread as the helper client needs it: work handed
// to it runs there, in the order handed, and a repeating heartbeat timer
// runs there too. The window toolkit's main loop answers it in the
// application; QueueMainLoop answers it with a serial queue, for programs
// without a window and for tests.
#pragma once
#include <chrono>
#include <functional>
#include <memory>

#include "compat/dispatch/serialqueue.h"
#include "compat/dispatch/timersource.h"

namespace vxapp {

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Runs work on the main thread later, in order.
  virtual void Post(std::function<void()> work) = 0;
  // Starts the repeating timer; tick runs on the main thread.
  virtual void StartRepeating(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
  // Moves the repeating timer's next firing to now.
  virtual void FireNow() = 0;
  // Stops the repeating timer: no tick starts after this returns.
  virtual void StopRepeating() = 0;
  // Whether the caller runs on the main thread.
  virtual bool IsMain() const = 0;
};

class QueueMainLoop : public MainLoop {
 public:
  QueueMainLoop() : queue_("org.vantryx.vantryx.main") {}
  ~QueueMainLoop() override;
  void Post(std::function<void()> work) override { queue_.Async(std::move(work)); }
  void StartRepeating(std::chrono::milliseconds interval, std::function<void()> tick) override;
  void FireNow() override;
  void StopRepeating() override;
  bool IsMain() const override { return queue_.IsCurrent(); }
  // Waits until everything handed so far has run.
  void Drain() {
    queue_.Sync([] {});
  }
  // Runs work on the main thread and waits for it.
  void Run(const std::function<void()>& work) { queue_.Sync(work); }

 private:
  vxdispatch::SerialQueue queue_;
  std::chrono::milliseconds interval_{};
  std::unique_ptr<vxdispatch::TimerSource> timer_;
};

}  // namespace vxapp
