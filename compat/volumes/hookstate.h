// SPDX-License-Identifier: GPL-2.0-or-later
// The stand-in's own view of the test hooks.
#pragma once
#include "compat/volumes/volumetesthooks.h"

namespace compat::volumes::detail {

// The installed file-system control hook, or null (the product's case).
const testhooks::FsctlHook* FsctlHook();

// The image partition shown as mounted, or null (the product's case).
const testhooks::MountedImagePartition* MountedImagePartition();

// The installed disk-management service, or null (the product's case).
testhooks::DiskManagementService* DiskManagementService();

}  // namespace compat::volumes::detail
