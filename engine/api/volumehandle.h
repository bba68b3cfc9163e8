// SPDX-License-Identifier: GPL-2.0-or-later
// The selector of a partition whose volume RW block the engine hands to
// code in the same process (GetRWBlock, engine/stub1/rwb/rwblockexport.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

enum : uint32_t {
  VOLSEL_BY_LETTER = 0,         // the drive letter
  VOLSEL_BY_VOLUME_NUMBER = 1,  // disk number and volume number
  VOLSEL_BY_SECTOR = 2,         // disk number and a sector the partition holds
};

#pragma pack(push, 1)
struct t_VolumeHandle {
  le::U32 kind;   // VOLSEL_*
  le::U32 disk;   // the disk number; for a letter, the character code in the low half
  le::U64 where;  // volume number, or sector address (its low 32 bits)
  le::U32 first;  // passed to the partition's GetVolumeRWBlock
  le::U32 second;
};
#pragma pack(pop)

static_assert(sizeof(t_VolumeHandle) == 24);
static_assert(offsetof(t_VolumeHandle, where) == 8);
static_assert(offsetof(t_VolumeHandle, first) == 16);
