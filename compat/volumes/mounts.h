// SPDX-License-Identifier: GPL-2.0-or-later
// Unmounting and mounting the volumes of block devices. A volume is
// mounted again where it was when this process unmounted it, with the
// options it had then: Linux has no default place for a volume, so a
// device that this process never unmounted cannot be mounted here.
// Partitions of an image file have no device and are never mounted.
#pragma once
#include <functional>
#include <string>

#include "compat/volumes/status.h"

namespace compat::volumes {

// Unmounts every mount of the block device at path, the latest first, and
// remembers them for MountDevice. force asks for a forced unmount. When one
// of them cannot be unmounted, those already unmounted are mounted again
// and the answer is Failed. The machine's root file system is never
// unmounted.
Status UnmountDevice(const std::string& path, bool force);

// UnmountDevice for the whole disk and each of its partitions. An image
// file gives NotMounted.
Status UnmountDisk(const std::string& diskPath, bool force);

// Mounts the device again where UnmountDevice took it from. Failed when
// this process never unmounted it or the mount call refuses.
Status MountDevice(const std::string& path);

// MountDevice for the whole disk and each of its partitions that this
// process unmounted, leaving out those approve refuses.
Status MountDisk(const std::string& diskPath,
                 const std::function<bool(const std::string& device)>& approve);

// The block device mounted exactly at path (the topmost mount there), or
// "" when none is.
std::string DeviceMountedAt(const std::string& path);

// The first place where the block device is mounted, or "".
std::string MountPointOf(const std::string& device);

// What the mount that holds path was mounted from, or "".
std::string MountSourceOf(const std::string& path);

}  // namespace compat::volumes
