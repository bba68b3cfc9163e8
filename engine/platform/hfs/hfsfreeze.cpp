// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/hfs/hfsfreeze.h"

#include <cstring>

#include "compat/volumes/fsctl.h"
#include "engine/platform/disks/biotrace.h"
#include "engine/platform/volumes/sysvol.h"
#include "mirel/errorcodes.h"

namespace {

// Freezes and thaws file systems through fsctl and keeps bIsSystemFreezed in step for the root
// volume. The flag changes only after the matching fsctl call succeeded. Freezes are not counted:
// two locks of "/" are undone by a single unlock.
bool IsSystemPath(const char* path) { return path && std::strcmp(path, "/") == 0; }

uint32_t Freeze() {
  if (bIsSystemFreezed) {
    _BIOTrace("Freezed already. Do nothing.\n");
    return JRV_OK;
  }
  _BIOTrace("Freeze volume...\n");
  BioTraceLevel level;
  if (compat::volumes::fsctl("/", compat::volumes::kFsctlFreeze, nullptr, 0) != 0) {
    _BIOTrace("Finished. FAIL.\n");
    return JRV_E_RESTART_NEEDED;
  }
  bIsSystemFreezed = 1;
  _BIOTrace("Finished. OK.\n");
  return JRV_OK;
}

}  // namespace

uint32_t BIO_LockHFS(const char* path) {
  _BIOTrace("BIO_LockHFS \"%s\"...\n", path ? path : "---");
  BioTraceLevel level;
  uint32_t result = JRV_E_RESTART_NEEDED;
  if (!IsSystemPath(path))
    _BIOTrace("Lock of non-system partition not supported.\n");
  else
    result = Freeze();
  _BIOTrace("Finished. Result 0x%x (%s)\n", result, result ? "fail" : "success");
  return result;
}

uint32_t BIO_UnlockHFS(const char* path) {
  _BIOTrace("BIO_UnlockHFS \"%s\"...\n", path ? path : "---");
  BioTraceLevel level;
  const bool system = IsSystemPath(path);
  uint32_t result = JRV_OK;
  // Must come before the other branches: IsSystemPath answers false for null, so a null path would
  // otherwise reach fsctl as a non-system volume.
  if (!path) {
    result = JRV_E_INTERNAL;
  } else if (system && !bIsSystemFreezed) {
    _BIOTrace("Not locked.\n");
  } else {
    if (!system) _BIOTrace("Unlocking non-system partition!\n");
    _BIOTrace("Thaw volume...\n");
    if (compat::volumes::fsctl(path, compat::volumes::kFsctlThaw, nullptr, 0) != 0) {
      _BIOTrace("Failed to thaw volume.\n");
      result = JRV_E_INTERNAL;
    } else {
      // After a failed thaw of "/" the flag stays set, so a later unlock tries again instead of
      // stopping at "Not locked."
      if (system) bIsSystemFreezed = 0;
      _BIOTrace("Thawed successfuly.\n");
    }
  }
  _BIOTrace("Finished. Result 0x%x (%s).\n", result, result ? "fail" : "success");
  return result;
}
