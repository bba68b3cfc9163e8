// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/volumes/lockvolume.h"

#include <sys/stat.h>

#include <map>
#include <string>

#include "compat/prefs/preferences.h"
#include "compat/volumes/mounts.h"
#include "compat/volumes/pause.h"
#include "engine/base/guarded.h"
#include "engine/base/progressteletype.h"
#include "engine/platform/disks/biotrace.h"
#include "engine/platform/volumes/diskarb.h"
#include "engine/platform/volumes/lockedset.h"
#include "engine/platform/volumes/sysvol.h"
#include "mirel/errorcodes.h"

namespace {

// The volumes this process unmounted to take their device, by device, with
// the place they were mounted at: the user is told of each, and of its
// mount again.
std::map<std::string, std::string>& UnmountedHere() {
  static std::map<std::string, std::string> unmounted;
  return unmounted;
}

constexpr uint32_t kUnmountAttempts = 5;
constexpr uint32_t kUnmountRetryDelay = 3;  // seconds

// The machine's preferences of the helper, which hosts the engine: the
// seconds between two unmount attempts may be set there
// ("unmount_retry_delay"), as tests do that hold a volume busy on purpose.
constexpr char kPreferenceDomain[] = "org.vantryx.vantryx.helper";

uint32_t UnmountRetryDelay() {
  return vxprefs::GetUnsigned(kPreferenceDomain, "unmount_retry_delay")
      .value_or(kUnmountRetryDelay);
}

const char* Shown(const char* path) { return path ? path : "---"; }

// Unmounts the volume of a partition, trying again while it is busy.
bool UnmountForLock(const std::string& device, bool force) {
  for (uint32_t attempt = 0; attempt < kUnmountAttempts; ++attempt) {
    _BIOTrace("Attempt to umount #%u\n", attempt);
    const uint32_t status = BioDARunRequest(
        DA_OP_UNMOUNT, "partition", [&] { return compat::volumes::UnmountDevice(device, force); });
    if (status == 0 || status == BIO_DA_NOT_MOUNTED) return true;
    if (attempt + 1 < kUnmountAttempts) compat::volumes::PauseSeconds(UnmountRetryDelay());
  }
  return false;
}

uint32_t LockDevice(const std::string& device, bool force) {
  struct stat st {};
  if (stat(device.c_str(), &st) != 0) {
    // Nothing is locked, and a caller must not write as if it were.
    _BIOTrace("Device %s not found.\n", device.c_str());
    return JRV_E_NO_SUCH_DISK;
  }
  if (bIsSystemFreezed) {
    _BIOTrace("Can't unmount while system freezed.\n");
    return JRV_E_RESTART_NEEDED;
  }
  if (!BioHaveSession() || !S_ISBLK(st.st_mode)) return JRV_E_RESTART_NEEDED;
  const std::string where = compat::volumes::MountPointOf(device);
  if (!UnmountForLock(device, force)) return JRV_E_RESTART_NEEDED;
  if (!where.empty() && compat::volumes::MountPointOf(device).empty()) {
    UnmountedHere()[device] = where;
    CStub1Teletype(0, "Unmounted %s (%s) to work on it", where.c_str(), device.c_str());
  }

  if (BioDADiskClaim(device) != 0) {
    _BIOTrace("Mount partition back.\n");
    BioDARunRequest(DA_OP_MOUNT, "partition", [&] { return compat::volumes::MountDevice(device); });
    return JRV_E_CANNOT_CLAIM;
  }
  // A lock the set cannot record is given back: an unrecorded claim would
  // never be released.
  const bool recorded = Guarded(false, false, [&] {
    LockedDisksSet->insert(device);
    return true;
  });
  if (!recorded) {
    BioDADiskUnclaim(device);
    BioDARunRequest(DA_OP_MOUNT, "partition", [&] { return compat::volumes::MountDevice(device); });
    return JRV_E_NO_MEMORY;
  }
  return JRV_OK;
}

}  // namespace

uint32_t LockForWrite(const char* path, uint32_t force) {
  _BIOTrace("LockForWrite:entry arg0=%s arg1=%u\n", Shown(path), force);
  BioTraceLevel level;
  BIO_PrintLockedSet(LockedDisksSet);
  const uint32_t result =
      path ? Guarded(JRV_E_NO_MEMORY, JRV_E_INTERNAL, [&] { return LockDevice(path, force != 0); })
           : JRV_E_BAD_PARAMETER;
  BIO_PrintLockedSet(LockedDisksSet);
  _BIOTrace("LockForWrite:return arg0=0x%X (%s).\n", result, result ? "fail" : "success");
  return result;
}

uint32_t LockForRead(const char* path, uint32_t force) {
  _BIOTrace("LockForRead %s\n", Shown(path));
  return LockForWrite(path, force);
}

void Unlock(const char* path) {
  _BIOTrace("Unlock LinuxDiskName: \"%s\"...\n", Shown(path));
  BioTraceLevel level;
  BIO_PrintLockedSet(LockedDisksSet);
  struct stat st {};
  if (!path || stat(path, &st) != 0) {
    _BIOTrace("Finished. Device \"%s\" not found.\n", Shown(path));
    return;
  }
  // The device's name becomes a string: without memory the lock stays.
  GuardedVoid([&] {
    if (BioHaveSession()) {
      if (BioDADiskUnclaim(path) != 0) _BIOTrace("Error ignored.\n");
      if (BioDARunRequest(DA_OP_MOUNT, "partition",
                          [&] { return compat::volumes::MountDevice(path); }) != 0)
        _BIOTrace("Error ignored.\n");
    }
    if (auto it = UnmountedHere().find(path); it != UnmountedHere().end()) {
      const std::string now = compat::volumes::MountPointOf(path);
      if (!now.empty())
        CStub1Teletype(0, "Mounted %s again at %s", path, now.c_str());
      else
        CStub1Teletype(0, "%s (%s) is not mounted again: mount it when the work is done",
                       it->second.c_str(), path);
      UnmountedHere().erase(it);
    }
    if (!LockedDisksSet || LockedDisksSet->erase(path) == 0)
      _BIOTrace("Unbalanced unlock detected.\n");
  });
  BIO_PrintLockedSet(LockedDisksSet);
  _BIOTrace("Finished.\n");
}
