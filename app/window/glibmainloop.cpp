// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/window/glibmainloop.h"

namespace vxapp {

GlibMainLoop::GlibMainLoop()
    : mainThread_(std::this_thread::get_id()),
      context_(g_main_context_ref(g_main_context_default())) {}

GlibMainLoop::~GlibMainLoop() {
  StopRepeating();
  std::lock_guard<std::mutex> lock(lock_);
  if (drain_) {
    g_source_destroy(drain_);
    g_source_unref(drain_);
    drain_ = nullptr;
  }
  g_main_context_unref(context_);
}

void GlibMainLoop::Post(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(lock_);
  queue_.push_back(std::move(work));
  if (drain_) return;
  // One source drains everything handed until it finds the queue empty,
  // so the order is the order handed, whichever thread handed it.
  drain_ = g_idle_source_new();
  g_source_set_priority(drain_, G_PRIORITY_DEFAULT);
  g_source_set_callback(drain_, &GlibMainLoop::Drain, this, nullptr);
  g_source_attach(drain_, context_);
}

gboolean GlibMainLoop::Drain(gpointer p) {
  auto* self = static_cast<GlibMainLoop*>(p);
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(self->lock_);
      if (self->queue_.empty()) {
        g_source_unref(self->drain_);
        self->drain_ = nullptr;
        return G_SOURCE_REMOVE;
      }
      work = std::move(self->queue_.front());
      self->queue_.pop_front();
    }
    work();
  }
}

void GlibMainLoop::Arm(guint delayMs, GSourceFunc function) {
  if (timer_) {
    g_source_destroy(timer_);
    g_source_unref(timer_);
  }
  timer_ = g_timeout_source_new(delayMs);
  g_source_set_priority(timer_, G_PRIORITY_DEFAULT);
  g_source_set_callback(timer_, function, this, nullptr);
  g_source_attach(timer_, context_);
}

void GlibMainLoop::StartRepeating(std::chrono::milliseconds interval, std::function<void()> tick) {
  interval_ = interval;
  tick_ = std::make_shared<std::function<void()>>(std::move(tick));
  Arm(static_cast<guint>(interval_.count()), &GlibMainLoop::OnTick);
}

void GlibMainLoop::FireNow() {
  if (!IsMain()) {
    Post([this] { FireNow(); });
    return;
  }
  // The next firing now, then every interval from there.
  if (tick_) Arm(0, &GlibMainLoop::OnFireNow);
}

void GlibMainLoop::StopRepeating() {
  tick_.reset();
  if (timer_) {
    g_source_destroy(timer_);
    g_source_unref(timer_);
    timer_ = nullptr;
  }
}

gboolean GlibMainLoop::OnTick(gpointer p) {
  auto* self = static_cast<GlibMainLoop*>(p);
  // The tick may move or stop the timer, which ends this source; it is
  // kept alive until the tick has returned.
  const std::shared_ptr<std::function<void()>> tick = self->tick_;
  if (tick) (*tick)();
  return G_SOURCE_CONTINUE;
}

gboolean GlibMainLoop::OnFireNow(gpointer p) {
  auto* self = static_cast<GlibMainLoop*>(p);
  const std::shared_ptr<std::function<void()>> tick = self->tick_;
  self->Arm(static_cast<guint>(self->interval_.count()), &GlibMainLoop::OnTick);
  if (tick) (*tick)();
  return G_SOURCE_REMOVE;
}

}  // namespace vxapp
