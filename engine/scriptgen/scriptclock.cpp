// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/scriptgen/scriptclock.h"

namespace {

time_t SystemNow() { return std::time(nullptr); }

// Never null, because Replace turns null into SystemNow; Now relies on that.
ScriptClock::NowFunction g_now = SystemNow;

}  // namespace

time_t ScriptClock::Now() { return g_now(); }

ScriptClock::NowFunction ScriptClock::Replace(NowFunction now) {
  // Kept so that the caller can later put it back.
  const NowFunction old = g_now;
  g_now = now ? now : SystemNow;
  return old;
}
