// SPDX-License-Identifier: GPL-2.0-or-later
// The block of the boundary move between a partition (the left one) and
// its partner: the same block answers the query of the partner and the
// limits (543) and carries the change (544), so a caller fills the handle
// once, reads the limits, writes the new size and passes it on. Sizes are
// in sectors of the disk. It crosses the engine API unchanged: packed
// little-endian fields, checked below.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/objid.h"
#include "prim/byteorder.h"

#pragma pack(push, 1)
struct _REDISTRIBUTE_PARTITIONS_INFO {
  le::U64 handle;  // the left partition; 0 finds it by the identifier (544 only)
  ObjID_tag id;
  le::U64 partnerHandle;            // out of 543
  le::U64 minSize;                  // out of 543: smallest new size of the left partition
  le::U64 maxSize;                  // out of 543: largest new size of the left partition
  le::U64 NewSize;                  // in of 544
  le::U32 fat32Over32G;             // out of 544: set to 1, never cleared
  le::U32 ResizeOnlyLeftPartition;  // in of 544: nonzero leaves the partner alone
};
#pragma pack(pop)

static_assert(sizeof(_REDISTRIBUTE_PARTITIONS_INFO) == 204);
static_assert(offsetof(_REDISTRIBUTE_PARTITIONS_INFO, id) == 8);
static_assert(offsetof(_REDISTRIBUTE_PARTITIONS_INFO, partnerHandle) == 164);
static_assert(offsetof(_REDISTRIBUTE_PARTITIONS_INFO, minSize) == 172);
static_assert(offsetof(_REDISTRIBUTE_PARTITIONS_INFO, maxSize) == 180);
static_assert(offsetof(_REDISTRIBUTE_PARTITIONS_INFO, NewSize) == 188);
static_assert(offsetof(_REDISTRIBUTE_PARTITIONS_INFO, fat32Over32G) == 196);
static_assert(offsetof(_REDISTRIBUTE_PARTITIONS_INFO, ResizeOnlyLeftPartition) == 200);
