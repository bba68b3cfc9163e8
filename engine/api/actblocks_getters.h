// SPDX-License-Identifier: GPL-2.0-or-later
// The block of the getters that hand an engine object to a caller in the
// same process (the archive database's table, the bad-block maps, the
// mail logger, the action-feature table), and the blocks of the model
// queries beside them. The object's address is 64 bits wide, so that a 64-bit host
// gets all of it: the block is at least 8 bytes, and a shorter one is
// refused as too small rather than given a cut address. The object stays
// the engine's: valid while the engine runs, never freed by the caller.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

#pragma pack(push, 1)

struct _ENGINE_OBJECT_POINTER {
  le::U64 address;  // 0 when the object does not exist
};

// The pieces of a dynamic volume (359). The block says its own size; the
// handles follow the fixed part, one per piece in the volume's order.
struct _VOLUME_PARTITIONS_QUERY {
  le::U32 size;    // in: bytes of the block; out, when too small: bytes needed
  le::U64 handle;  // a piece of the volume
  le::U32 count;   // out
  // le::U64 handles[count] follow
};

// The partitions a Windows installation on a partition needs in order to
// start (364), each an item of actblocks_part.h's _PART_DEPENDENCES_ITEM,
// and, when asked, the installation's Windows version flags.
struct _PART_DEPENDENCES_QUERY {
  le::U64 handle;
  le::U32 wantVersion;  // nonzero: fill `versionFlags`
  le::U32 versionFlags;
  le::U32 count;  // out; left as it was when there is no item
  // _PART_DEPENDENCES_ITEM items[count] follow
};

#pragma pack(pop)

static_assert(sizeof(_ENGINE_OBJECT_POINTER) == 8);
static_assert(sizeof(_VOLUME_PARTITIONS_QUERY) == 16);
static_assert(offsetof(_VOLUME_PARTITIONS_QUERY, handle) == 4);
static_assert(offsetof(_VOLUME_PARTITIONS_QUERY, count) == 12);
static_assert(sizeof(_PART_DEPENDENCES_QUERY) == 20);
static_assert(offsetof(_PART_DEPENDENCES_QUERY, versionFlags) == 12);
static_assert(offsetof(_PART_DEPENDENCES_QUERY, count) == 16);
