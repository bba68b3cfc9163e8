// SPDX-License-Identifier: GPL-2.0-or-later
// The engine-wide switch between working on the real disks and only on a
// step's model, and the lock-check counter that rises and falls with it.
// Both are process state of the object root (CBaseObj); these calls are
// the one place that turns them.
#pragma once

namespace WriteSwitch {

// Writing on (off) for the whole engine, the lock counter raised (lowered)
// with it.
void EnableWrite();
void DisableWrite();
// The lock counter alone; the counter's new value.
int EnableLock();
int DisableLock();

}  // namespace WriteSwitch
