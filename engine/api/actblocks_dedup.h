// SPDX-License-Identifier: GPL-2.0-or-later
// The parameter block of an update of the block dedup store from a volume,
// as far as the partition code reads and fills it. The block crosses the
// engine API unchanged.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/stubfileinfo.h"
#include "prim/byteorder.h"

#pragma pack(push, 1)

// What the store did: blocks processed, added (stored, or refused in read
// mode), read back, and held in the base.
struct _DEDUP_BASE_STAT {
  le::U64 blocksProcessed;
  le::U64 blocksAdded;
  le::U64 blocksRead;
  le::U64 blocksSaved;
};

struct _DEDUP_BASE_INFO {
  uint8_t head[164];
  uint8_t serviceMode;        // handed to the dedup service by address
  _STUB_FILE_INFO firstFile;  // both handed to the dedup service
  _STUB_FILE_INFO secondFile;
  _DEDUP_BASE_STAT stat;
  uint8_t tail[3891 - 3883];
};

#pragma pack(pop)

static_assert(sizeof(_DEDUP_BASE_STAT) == 32);
static_assert(sizeof(_DEDUP_BASE_INFO) == 3891);
static_assert(offsetof(_DEDUP_BASE_INFO, serviceMode) == 164);
static_assert(offsetof(_DEDUP_BASE_INFO, firstFile) == 165);
static_assert(offsetof(_DEDUP_BASE_INFO, secondFile) == 2008);
static_assert(offsetof(_DEDUP_BASE_INFO, stat) == 3851);
static_assert(offsetof(_DEDUP_BASE_INFO, stat.blocksAdded) == 3859);
static_assert(offsetof(_DEDUP_BASE_INFO, stat.blocksSaved) == 3875);
