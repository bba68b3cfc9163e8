// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/volumes/mountat.h"

#include <cstring>
#include <string>

#include "compat/volumes/mountat.h"
#include "engine/base/guarded.h"
#include "engine/platform/disks/biotrace.h"
#include "engine/platform/volumes/diskarb.h"
#include "engine/platform/volumes/mountvolume.h"
#include "engine/platform/volumes/sysvol.h"
#include "mirel/errorcodes.h"

namespace {

// Mounts a partition at a folder the caller names. The type code selects a kernel file-system
// name, PartName supplies the device, and BioDARunRequest carries out the mount; a refusal on the
// way ends in JRV_E_CANNOT_MOUNT.
constexpr uint32_t kNameSize = 1024;
constexpr uint32_t kFlagDirty = 0x2;

// The kernel's name of a file system by the model's type code; "" for one
// the kernel does not mount.
const char* KernelFsName(uint8_t fsHint) {
  // Codes 5 and 8 share the hint "Linux" in kFsContentHints, yet need different kernel names here.
  switch (fsHint) {
    case 0:
    case 1:
    case 2:
      return "vfat";
    case 4:
      return "ntfs3";
    case 5:
      return "ext2";
    case 8:
      return "ext3";
    case 23:
      return "hfsplus";
    case 24:
      return "ext4";
    case 25:
      return "exfat";
    case 27:
      return "xfs";
    default:
      return "";
  }
}

}  // namespace

uint32_t MountLinuxPartitionAt(uint32_t SysDrv, uint8_t fsHint, const char* path, uint32_t options,
                               uint32_t flags) {
  _BIOTrace("MountLinuxPartitionAt: 0x%X hint %u \"%s\" 0x%X 0x%X\n", SysDrv, fsHint,
            path ? path : "---", options, flags);
  BioTraceLevel level;
  if (bIsSystemFreezed) {
    _BIOTrace("Can not mount while system is frozen.\n");
    return JRV_E_CANNOT_MOUNT;
  }
  const char* fsName = KernelFsName(fsHint);
  // Hint 21, for example, gets "" from KernelFsName and is refused before a device is looked up.
  if (!path || !path[0] || !fsName[0]) return JRV_E_CANNOT_MOUNT;
  const uint32_t result = Guarded(JRV_E_NO_MEMORY, JRV_E_INTERNAL, [&]() -> uint32_t {
    // Zeroed, so a name that PartName leaves unwritten reads as empty below.
    char name[kNameSize] = {};
    PartName(SysDrv, name, sizeof name);
    if (!name[0] || !BioHaveSession()) return JRV_E_CANNOT_MOUNT;
    const std::string device = name;
    // Only bit 1 counts: flags 0x3 mounts read-only, 0x1 writable. The options argument goes no
    // further than the trace.
    const bool readOnly = (flags & kFlagDirty) != 0;
    return BioDARunRequest(
               DA_OP_MOUNT, "partition",
               [&] { return compat::volumes::MountDeviceAt(device, path, fsName, readOnly); }) == 0
               ? JRV_OK
               : JRV_E_CANNOT_MOUNT;
  });
  _BIOTrace(result == JRV_OK ? "Finished. OK.\n" : "Finished. FAIL.\n");
  return result;
}
