// SPDX-License-Identifier: GPL-2.0-or-later
// The parameter block of the adaptation of Windows installations to new
// physical or virtual hardware (actions 355 and 356), as far as the
// partition code reads it. The block crosses the engine API unchanged.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

#pragma pack(push, 1)

struct _ADJUST_OS_INFO {
  uint8_t head[164];
  // Copied into each installation's report item unread.
  le::U32 reportWord;
  uint8_t rest[1399 - 168];
};

#pragma pack(pop)

static_assert(sizeof(_ADJUST_OS_INFO) == 1399);
static_assert(offsetof(_ADJUST_OS_INFO, reportWord) == 164);
