// SPDX-License-Identifier: GPL-2.0-or-later
// _PRIMARY_SLOTS: which partition sits in which of the four MBR table
// entries of a disk. It is the parameter block of the slot actions and
// crosses the engine API unchanged: packed little-endian fields. Handles
// are ids of the engine-wide handle table (0 for an empty slot); the
// identifiers let a replayed action find the objects again.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/objid.h"
#include "prim/byteorder.h"

#pragma pack(push, 1)
struct _PRIMARY_SLOTS {
  le::U64 diskHandle;
  le::U64 partHandle[4];
  ObjID_tag diskId;
  ObjID_tag partId[4];
};
#pragma pack(pop)

static_assert(sizeof(_PRIMARY_SLOTS) == 820);
static_assert(offsetof(_PRIMARY_SLOTS, partHandle) == 0x008);
static_assert(offsetof(_PRIMARY_SLOTS, diskId) == 0x028);
static_assert(offsetof(_PRIMARY_SLOTS, partId) == 0x0C4);
