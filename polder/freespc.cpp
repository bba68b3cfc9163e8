// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/freespc.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>

namespace polder {
namespace {

using FreeSpcFn = uint64_t (*)(const char*);
// The engine's contract stops below 1024 bytes; a longer path is never passed.
constexpr size_t kMaxEnginePath = 1023;

FreeSpcFn Resolve() {
  static std::atomic<FreeSpcFn> cached{nullptr};
  FreeSpcFn fn = cached.load(std::memory_order_acquire);
  if (!fn) {
    fn = reinterpret_cast<FreeSpcFn>(dlsym(RTLD_DEFAULT, "GetFreeSpc"));
    if (fn) cached.store(fn, std::memory_order_release);
  }
  return fn;
}

}  // namespace

uint64_t EngineFreeSpace(const char* path) {
  if (!path || std::strlen(path) > kMaxEnginePath) return 0;
  FreeSpcFn fn = Resolve();
  return fn ? fn(path) : 0;
}

}  // namespace polder
