// SPDX-License-Identifier: GPL-2.0-or-later
// The block of the partition look-up (getPartitionHandle): which partition
// of a disk the caller means, by primary slot, by number in the extended
// partition, by start sector or by any sector inside it; the engine
// answers with its handle. It crosses the engine API unchanged: packed
// little-endian fields, checked below.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

// Flags: look up by start (sector) even when the start (sector) is 0.
enum : uint32_t {
  PHQ_BY_START = 1u << 0,
  PHQ_BY_SECTOR = 1u << 1,
};

#pragma pack(push, 1)
struct _PARTITION_HANDLE_QUERY {
  le::U32 byPrimarySlot;  // nonzero: `number` is a primary slot
  le::U32 number;  // in: slot or number; out of the start and sector look-ups: relative number
  le::U64 start;   // start sector to look up
  le::U64 sector;  // any sector inside the partition to look up
  le::U64 diskHandle;
  le::U64 partHandle;  // out: 0 when none was found
  le::U32 flags;       // PHQ_*
};
#pragma pack(pop)

static_assert(sizeof(_PARTITION_HANDLE_QUERY) == 44);
static_assert(offsetof(_PARTITION_HANDLE_QUERY, number) == 4);
static_assert(offsetof(_PARTITION_HANDLE_QUERY, start) == 8);
static_assert(offsetof(_PARTITION_HANDLE_QUERY, sector) == 16);
static_assert(offsetof(_PARTITION_HANDLE_QUERY, diskHandle) == 24);
static_assert(offsetof(_PARTITION_HANDLE_QUERY, partHandle) == 32);
static_assert(offsetof(_PARTITION_HANDLE_QUERY, flags) == 40);
