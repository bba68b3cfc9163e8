// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/volumes/mountvolume.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "compat/volumes/mounts.h"
#include "engine/base/guarded.h"
#include "engine/platform/disks/biotrace.h"
#include "engine/platform/volumes/diskarb.h"
#include "engine/platform/volumes/sysvol.h"
#include "mirel/errorcodes.h"

namespace {

// Mounts and unmounts partitions by system-drive code or mount path, and reports where one is
// mounted. PartName turns a code into a device, while an unmount finds its device from the path;
// both then go through BioDARunRequest and need an open session. A frozen system refuses either
// change before any device is looked up.
constexpr uint32_t kVolumeNameSize = 1024;

// An empty string stands for no device, and callers test for it before going on.
std::string DeviceOf(uint32_t SysDrv) {
  char name[kVolumeNameSize];
  PartName(SysDrv, name, sizeof name);
  return name;
}

// Unmounts the block device mounted exactly at path.
bool UnmountAt(const char* path) {
  _BIOTrace("GetDiskByMountPath path: \"%s\"\n", path);
  const std::string device = compat::volumes::DeviceMountedAt(path);
  if (!BioHaveSession() || device.empty()) return false;
  // The unmount is forced, and a status of BIO_DA_NOT_MOUNTED is a failure here, whereas
  // UnmountForLock accepts it.
  return BioDARunRequest(DA_OP_UNMOUNT, "partition",
                         [&] { return compat::volumes::UnmountDevice(device, true); }) == 0;
}

bool MountSysDrv(uint32_t SysDrv) {
  _BIOTrace("GetDiskByDevice SysDrv: 0x%X\n", SysDrv);
  const std::string device = DeviceOf(SysDrv);
  struct stat st {};
  // The device node must exist before a mount is requested.
  if (!BioHaveSession() || device.empty() || lstat(device.c_str(), &st) != 0) return false;
  return BioDARunRequest(DA_OP_MOUNT, "partition",
                         [&] { return compat::volumes::MountDevice(device); }) == 0;
}

}  // namespace

uint32_t UmountLinuxPartition(const char* mountPath, int* flags) {
  _BIOTrace("UmountLinuxPartition \"%s\" 0x%X\n", mountPath ? mountPath : "---",
            flags ? static_cast<unsigned>(*flags) : 0u);
  BioTraceLevel level;
  if (bIsSystemFreezed) {
    _BIOTrace("Can not umount while system is frozen.\n");
    return JRV_E_CANNOT_UNMOUNT;
  }
  // The root volume is reported as done but stays mounted. The freeze test above comes first, so a
  // frozen system refuses "/" too.
  if (mountPath && std::strcmp(mountPath, "/") == 0) {
    _BIOTrace("Finished. OK.\n");
    return 0;
  }
  // A volume that stays mounted is an error to the caller, not a trace
  // line only.
  const uint32_t result = Guarded(JRV_E_NO_MEMORY, JRV_E_INTERNAL, [&]() -> uint32_t {
    // A null path ends here as JRV_E_CANNOT_UNMOUNT.
    return mountPath && UnmountAt(mountPath) ? JRV_OK : JRV_E_CANNOT_UNMOUNT;
  });
  _BIOTrace(result == JRV_OK ? "Finished. OK.\n" : "Finished. FAIL.\n");
  return result;
}

uint32_t MountLinuxPartition(uint32_t SysDrv) {
  _BIOTrace("MountLinuxPartition: 0x%X\n", SysDrv);
  BioTraceLevel level;
  if (bIsSystemFreezed) {
    _BIOTrace("Can not mount while system is frozen.\n");
    return JRV_E_CANNOT_MOUNT;
  }
  const uint32_t result = Guarded(JRV_E_NO_MEMORY, JRV_E_INTERNAL, [&]() -> uint32_t {
    return MountSysDrv(SysDrv) ? JRV_OK : JRV_E_CANNOT_MOUNT;
  });
  _BIOTrace(result == JRV_OK ? "Finished. OK.\n" : "Finished. FAIL.\n");
  return result;
}

// Nothing is returned, and dst stays untouched when there is no mount point or it does not fit, so
// a caller must preset dst to notice.
void PartMount(uint32_t SysDrv, char* dst, uint32_t len) {
  _BIOTrace("PartMount SysDrv: 0x%X\n", SysDrv);
  _BIOTrace("GetDiskByDevice SysDrv: 0x%X\n", SysDrv);
  // Without memory for the names there is no mount point.
  GuardedVoid([&] {
    const std::string device = DeviceOf(SysDrv);
    if (device.empty() || !dst) return;
    const std::string where = compat::volumes::MountPointOf(device);
    // A cut path would name another folder.
    if (where.empty() || where.size() >= len) return;
    // The extra byte is the terminator: with len 16 a path of 15 characters fits, one of 16 is
    // refused.
    std::memcpy(dst, where.c_str(), where.size() + 1);
  });
}
