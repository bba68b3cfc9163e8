// SPDX-License-Identifier: GPL-2.0-or-later
// Mounting one partition's volume at a folder the engine chooses.
#pragma once
#include <cstdint>

// The file-system hint of a volume only the file-system library reads.
inline constexpr uint8_t kMountHintLibrary = 21;

// Mounts the volume of a system-drive code's partition at path. fsHint is
// a file-system type code of the model (or kMountHintLibrary, which the
// kernel cannot mount); flags bit 1 (a dirty file system) mounts it
// read-only. 0 mounted; JRV_E_CANNOT_MOUNT not.
uint32_t MountLinuxPartitionAt(uint32_t SysDrv, uint8_t fsHint, const char* path, uint32_t options,
                               uint32_t flags);
