// SPDX-License-Identifier: GPL-2.0-or-later
// Mounting a block device at a folder the caller names, with the kernel
// file system the caller names: the mount of a volume that this process
// did not unmount before.
#pragma once
#include <string>

#include "compat/volumes/status.h"

namespace compat::volumes {

// Mounts the block device at path (the folder is made, owner only, when it
// is missing). readOnly mounts it read-only. Failed when the device is not
// a block device, the kernel knows no such file system, or mount(2)
// refuses; errno tells why.
Status MountDeviceAt(const std::string& device, const std::string& path, const std::string& fsType,
                     bool readOnly);

}  // namespace compat::volumes
