// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/volumes/volumetesthooks.h"

#include <unistd.h>

#include <utility>

#include "compat/volumes/hookstate.h"
#include "compat/volumes/pause.h"

namespace compat::volumes {
namespace {

// Holds the test hooks in function-local statics, each built on first use, so a setter called
// during static initialization still finds its slot constructed. The setters in testhooks write
// the slots, and the readers in detail hand out a pointer, null when nothing is set. Both pause
// functions go through Wait, which looks at its slot on each call. No lock guards the slots.
testhooks::PauseHook& PauseHookSlot() {
  static testhooks::PauseHook hook;
  return hook;
}

testhooks::FsctlHook& FsctlHookSlot() {
  static testhooks::FsctlHook hook;
  return hook;
}

testhooks::MountedImagePartition& MountedSlot() {
  static testhooks::MountedImagePartition mounted;
  return mounted;
}

testhooks::DiskManagementService*& ServiceSlot() {
  static testhooks::DiskManagementService* service = nullptr;
  return service;
}

void Wait(uint64_t microseconds) {
  if (auto& hook = PauseHookSlot()) {
    hook(microseconds);
    return;
  }
  // usleep takes less than a second on some systems; split the wait.
  while (microseconds >= 1000000) {
    sleep(1);
    microseconds -= 1000000;
  }
  // What is left is under a second: a wait of 2500000 sleeps twice for 1 second, then 500000
  // microseconds here.
  if (microseconds) usleep(static_cast<useconds_t>(microseconds));
}

}  // namespace

// Widened before multiplying: 5000 seconds are 5000000000 microseconds, more than 32 bits hold.
void PauseSeconds(uint32_t seconds) { Wait(static_cast<uint64_t>(seconds) * 1000000); }
void PauseMicroseconds(uint32_t microseconds) { Wait(microseconds); }

namespace detail {
const testhooks::FsctlHook* FsctlHook() {
  const auto& hook = FsctlHookSlot();
  return hook ? &hook : nullptr;
}
const testhooks::MountedImagePartition* MountedImagePartition() {
  const auto& mounted = MountedSlot();
  // An empty image is the unset state.
  return mounted.image.empty() ? nullptr : &mounted;
}
testhooks::DiskManagementService* DiskManagementService() { return ServiceSlot(); }
}  // namespace detail

namespace testhooks {
void SetPauseHook(PauseHook hook) { PauseHookSlot() = std::move(hook); }
void SetFsctlHook(FsctlHook hook) { FsctlHookSlot() = std::move(hook); }
void SetDiskManagementService(DiskManagementService* service) { ServiceSlot() = service; }
void SetMountedImagePartition(const MountedImagePartition& mounted) { MountedSlot() = mounted; }
void ClearAll() {
  MountedSlot() = {};
  PauseHookSlot() = nullptr;
  FsctlHookSlot() = nullptr;
  ServiceSlot() = nullptr;
}
}  // namespace testhooks

}  // namespace compat::volumes
