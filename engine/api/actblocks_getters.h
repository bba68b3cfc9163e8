// SPDX-License-Identifier: GPL-2.0-or-later
// The block of the getters that hand an engine object to a caller in the
// same process (the bad-block maps, the mail logger, the action-feature
// table). The object's address is 64 bits wide, so that a 64-bit host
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

#pragma pack(pop)

static_assert(sizeof(_ENGINE_OBJECT_POINTER) == 8);
