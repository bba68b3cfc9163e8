// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: mounting and unmounting the partition's volume through the
// platform, and the mount path the model keeps as the mount state.
//
// Linux gives volumes no drive letters: a request to record a letter in a
// Windows installation is answered as for a volume without a letter.
#include <cstring>
#include <vector>

#include "engine/api/actblocks_mount.h"
#include "engine/platform/volumes/mountat.h"
#include "engine/platform/volumes/mountvolume.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "engine/stub1/services/enginepaths.h"
#include "mirel/errorcodes.h"
#include "unitext/unitext.h"

namespace {

constexpr char kAutoMountFolder[] = "/mnt/disk/%s";

}  // namespace

JRV_STATUS CPartition::Mount(_MOUNT_PARAMS* request, int correctRegistry) {
  if (!request) return JRV_E_BAD_PARAMETER;
  if (uint32_t(request->registryRequest) != 0) {
    // No letter is ever given on this platform, so no installation records
    // one; the request is done.
    (void)correctRegistry;
    return JRV_OK;
  }
  const bool unmount = request->unmount != 0;
  JRV_STATUS rc = JRV_OK;
  if (IsWriteEnable()) {
    if (m_fileSystem && IsFormatted() && (uint64_t(m_info.stateFlags) & PINFO_FORMATTED))
      rc = m_fileSystem->CreateFileSystem(&m_info, nullptr);
    if (rc == JRV_OK) {
      if (unmount) {
        if (UmountLinuxPartition(m_mountPath, nullptr) != 0) rc = JRV_E_CANNOT_UNMOUNT;
      } else if (MountLinuxPartitionAt(m_info.deviceCode, request->fsHint, request->mountPath,
                                       request->options, request->flags) != 0) {
        rc = JRV_E_CANNOT_MOUNT;
      }
    }
  }
  if (rc == JRV_OK) {
    if (unmount) {
      std::memset(m_mountPath, 0, sizeof m_mountPath);
    } else {
      std::strncpy(m_mountPath, request->mountPath, sizeof m_mountPath - 1);
      m_mountPath[sizeof m_mountPath - 1] = '\0';
    }
  }
  // A file system the platform cannot mount at all is no failure of the
  // operation: it stays reachable through the file-system library.
  if (rc == JRV_E_CANNOT_MOUNT && !IsMountable(m_info.FSType)) rc = JRV_OK;
  return rc;
}

JRV_STATUS CPartition::Mount(uint16_t, int, int, int) { return JRV_OK; }

JRV_STATUS CPartition::AutoMount() {
  if (IsMounted(0) || !IsWriteEnable()) return JRV_OK;
  const char* name = EnginePaths::GetFileNameFromPath(m_info.devicePath);
  if (!name || !name[0]) return JRV_OK;
  std::vector<char> block(kMountParamsFullSize, 0);
  auto* request = reinterpret_cast<_MOUNT_PARAMS*>(block.data());
  const size_t room = kMountParamsFullSize - offsetof(_MOUNT_PARAMS, mountPath);
  utf8snprintf(request->mountPath, static_cast<uint32_t>(room), kAutoMountFolder, name);
  const uint8_t fsType = m_info.FSType;
  request->fsHint = IsOmvlMountable(fsType) ? kMountHintLibrary : fsType;
  request->options = 0;
  if (request->fsHint == kMountHintLibrary && IsFsDirty()) request->flags = MOUNT_FLAG_DIRTY;
  const JRV_STATUS rc = Mount(request, 0);
  // A volume that stayed unmounted must not count as mounted: the path is
  // kept only when the mount took place.
  return rc;
}

JRV_STATUS CPartition::Dismount() {
  if (!IsMounted(0) || IsLocked()) return JRV_OK;
  std::vector<char> block(kMountParamsMinSize, 0);
  auto* request = reinterpret_cast<_MOUNT_PARAMS*>(block.data());
  request->unmount = 1;
  return Mount(request, 0);
}
