// SPDX-License-Identifier: GPL-2.0-or-later
// Records of the resize and extent controls of COMVL::FsIoControl. The
// engine builds them from its pointers, so every pointer takes 64 bits here
// and the records keep their fields in the documented order: new size,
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
// Control 51: the runs of an open file's data from virtual cluster
// firstVcn on. The request names the file by the internal handle of its
// open-file record (FileHandleRecord::file) in its first bytes.
struct FsctlExtentsQuery {
  le::U64 file;
  uint8_t reserved8[12];
  le::U32 firstVcn;  // +20
};
static_assert(sizeof(FsctlExtentsQuery) == 24 && offsetof(FsctlExtentsQuery, firstVcn) == 20);

// The answer: this header, then `count` runs. The runs follow each other
// in the file from virtual cluster startVcn on; each ends before the
// virtual cluster `nextVcn` and lies on the volume from cluster `lcn`
// (kExtentSparse: nowhere, a sparse run). When more runs follow than the
// answer holds, the control answers OMVL_E_MORE_DATA: ask again from the
// last run's nextVcn.
struct FsctlExtentsHeader {
  le::U32 count;
  le::U32 startVcn;
};
struct FsctlExtentRun {
  le::U32 nextVcn;
  le::U32 lcn;
};
static_assert(sizeof(FsctlExtentsHeader) == 8 && sizeof(FsctlExtentRun) == 8);
inline constexpr uint32_t kExtentSparse = 0xFFFFFFFF;
#pragma pack(pop)

// FsctlGrow::flags: test the surface of the space the file system gains.
inline constexpr uint32_t FSCTL_GROW_TEST_SURFACE = 1;
// FsctlShrink::flags: the caller keeps no restart saver.
inline constexpr uint32_t FSCTL_SHRINK_NO_SAVER = 8;

}  // namespace omvl
