// SPDX-License-Identifier: GPL-2.0-or-later
// Parameter block of the mount action (and of the engine's own automatic
// mount): mount or unmount one partition's volume, or record a drive
// letter for it in a Windows installation.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/objid.h"
#include "prim/byteorder.h"

// Mount flags (flags).
enum : uint32_t {
  MOUNT_FLAG_DIRTY = 0x2,  // the file system is dirty
};

#pragma pack(push, 1)
struct _MOUNT_PARAMS {
  le::U32 unused0;
  le::U32 options;  // passed to the platform's mount
  le::U32 flags;    // MOUNT_FLAG_*, passed to the platform's mount
  le::U16 letter;   // 'A' to 'Z', for the registry request
  le::U64 partHandle;
  ObjID_tag partId;
  le::U32 registryRequest;  // non-zero: only record the letter in a Windows installation
  ObjID_tag windowsPartId;
  uint8_t unused15E[8];
  uint8_t fsHint;     // a file-system type code, or 21 for the library's own mount
  uint8_t unmount;    // non-zero: unmount
  char mountPath[1];  // runs to the end of the block
};
#pragma pack(pop)
static_assert(offsetof(_MOUNT_PARAMS, partHandle) == 14);
static_assert(offsetof(_MOUNT_PARAMS, registryRequest) == 178);
static_assert(offsetof(_MOUNT_PARAMS, fsHint) == 346);
static_assert(offsetof(_MOUNT_PARAMS, mountPath) == 348);
// The shortest block the mount action takes.
inline constexpr size_t kMountParamsMinSize = 349;
// The block the engine builds itself: a path of up to 1,024 bytes.
inline constexpr size_t kMountParamsFullSize = 1373;
