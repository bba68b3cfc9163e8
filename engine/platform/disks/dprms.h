// SPDX-License-Identifier: GPL-2.0-or-later
// The disk parameter record: what a caller needs to address a whole disk
// through the raw sector I/O. The disk object keeps a copy, the RW blocks
// and the surface test pass it to AbsRw, and the disk RW block hands it out
// through its I/O control, so its byte layout is fixed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

enum : uint32_t {
  DPRM_FLAG_REMOVABLE = 0x001,
  DPRM_FLAG_READ_ONLY = 0x080,  // set by callers; the RW blocks refuse writes
  DPRM_FLAG_VIRTUAL = 0x100,    // sectors live in a virtual disk image
  DPRM_FLAG_CORESTORAGE = 0x800,
};

enum : uint8_t {
  DPRM_OPT_EXT_BIOS = 0x01,
  DPRM_OPT_VERIFY_ONLY = 0x04,  // verify without moving data
};

#pragma pack(push, 1)
struct dprms_ {
  le::U64 sectors;
  le::U64 cylinders;
  le::U32 heads;
  le::U32 sectorsPerTrack;
  le::U32 blockSize;
  uint8_t driveCode;
  uint8_t driveOptions;
  uint8_t reserved1[2];
  uint8_t reserved2[8];
  le::U32 flags;
};
#pragma pack(pop)
static_assert(sizeof(dprms_) == 44);
static_assert(offsetof(dprms_, sectorsPerTrack) == 20);
static_assert(offsetof(dprms_, blockSize) == 24);
static_assert(offsetof(dprms_, driveCode) == 28);
static_assert(offsetof(dprms_, flags) == 40);
