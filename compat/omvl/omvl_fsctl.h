// SPDX-License-Identifier: GPL-2.0-or-later
// Input records of the resize controls of COMVL::FsIoControl. The engine
// builds them from its pointers, so every pointer takes 64 bits here and
// the records keep their fields in the documented order: new size,
// handler, restart saver, flags (grow) and handler, restart saver, flags,
// new size (shrink).
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

namespace omvl {

#pragma pack(push, 1)
// Control 30.
struct FsctlGrow {
  le::U64 newSize;  // bytes
  le::U64 handler;  // OMVL::IMessage*, may be 0
  le::U64 saver;    // OMVL::IRestartSaver*, may be 0
  le::U32 flags;    // FSCTL_GROW_*
};
static_assert(sizeof(FsctlGrow) == 28 && offsetof(FsctlGrow, flags) == 24);

// Control 34.
struct FsctlShrink {
  le::U64 handler;
  le::U64 saver;
  le::U32 flags;    // FSCTL_SHRINK_*
  le::U64 newSize;  // bytes
};
static_assert(sizeof(FsctlShrink) == 28 && offsetof(FsctlShrink, newSize) == 20);
#pragma pack(pop)

// FsctlGrow::flags: test the surface of the space the file system gains.
inline constexpr uint32_t FSCTL_GROW_TEST_SURFACE = 1;
// FsctlShrink::flags: the caller keeps no restart saver.
inline constexpr uint32_t FSCTL_SHRINK_NO_SAVER = 8;

}  // namespace omvl
