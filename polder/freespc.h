// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's free-space service, found by name in the running process:
// libjrv links libpolder, so libpolder cannot link libjrv back.
#pragma once
#include <cstdint>

namespace polder {

// Free bytes of the file system holding the path's folder; 0 when it cannot
// be examined or when no loaded library provides the service.
uint64_t EngineFreeSpace(const char* path);

}  // namespace polder
