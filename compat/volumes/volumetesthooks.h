// SPDX-License-Identifier: GPL-2.0-or-later
// Settings that tests use to watch or replace what the volume stand-in
// asks of the system: the waits between retries and the file-system
// control calls. Nothing sets them in the product.
#pragma once
#include <cstdint>
#include <functional>

namespace compat::volumes::testhooks {

// Called instead of sleeping, with the wait in microseconds.
using PauseHook = std::function<void(uint64_t microseconds)>;
void SetPauseHook(PauseHook hook);

// Called instead of the file-system control stand-in; answers as it does
// (0, or -1 with errno set).
using FsctlHook = std::function<int(const char* path, unsigned long request, void* data)>;
void SetFsctlHook(FsctlHook hook);

// Forgets every hook.
void ClearAll();

}  // namespace compat::volumes::testhooks
