// SPDX-License-Identifier: GPL-2.0-or-later
// The helper client's main thread in the windowed application: GLib's
// default main context, which GTK runs. Work handed from any thread runs
// there in the order handed; the heartbeat is a GLib timeout.
#pragma once
#include <glib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/client/mainloop.h"

namespace vxapp {

class GlibMainLoop : public MainLoop {
 public:
  // The thread that makes it is the main thread.
  GlibMainLoop();
  ~GlibMainLoop() override;
  GlibMainLoop(const GlibMainLoop&) = delete;
  GlibMainLoop& operator=(const GlibMainLoop&) = delete;

  void Post(std::function<void()> work) override;
  // The timer calls below belong to the main thread.
  void StartRepeating(std::chrono::milliseconds interval, std::function<void()> tick) override;
  void FireNow() override;
  void StopRepeating() override;
  bool IsMain() const override { return std::this_thread::get_id() == mainThread_; }

 private:
  static gboolean Drain(gpointer self);
  static gboolean OnTick(gpointer self);
  static gboolean OnFireNow(gpointer self);
  void Arm(guint delayMs, GSourceFunc function);

  const std::thread::id mainThread_;
  GMainContext* const context_;
  std::mutex lock_;
  std::deque<std::function<void()>> queue_;
  GSource* drain_ = nullptr;  // guarded by lock_

  std::chrono::milliseconds interval_{};
  std::shared_ptr<std::function<void()>> tick_;
  GSource* timer_ = nullptr;
};

}  // namespace vxapp
