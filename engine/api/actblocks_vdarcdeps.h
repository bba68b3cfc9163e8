// SPDX-License-Identifier: GPL-2.0-or-later
// Which other partitions of the same archived disk a Windows partition of
// an open virtual-container archive needs to start (856): the boot or
// system-reserved partition, the EFI system partition, and the recovery
// and reserved partitions that go with them. The block crosses the engine
// API unchanged; packed and little-endian.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/actblocks_backup.h"
#include "prim/byteorder.h"

// Kinds of a dependence; 0 ends a list.
enum : uint8_t {
  VDDEP_END = 0,
  VDDEP_BOOT = 1,      // MBR layout: the active or the system-reserved partition
  VDDEP_RECOVERY = 2,  // the Windows recovery partition
  VDDEP_ESP = 3,       // the EFI system partition
  VDDEP_MSR = 4,       // the Microsoft reserved partition
};

#pragma pack(push, 1)

// One partition the asking partition depends on, on the asking
// partition's own archived disk.
struct _VIRTUAL_DRIVES_PART_DEPENDENCES_ITEM {
  uint8_t kind;  // VDDEP_*
  le::U32 diskIndex;
  le::U32 partIndex;
};

// Action 856: `count` items follow the head. The count and the items are
// written only when there is at least one dependence.
struct _QUERY_VIRTUAL_DRIVES_PART_DEPENDENCES {
  le::U64 arcGuid;  // IMAGE_GUID
  _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR item;
  le::U32 count;
  // count _VIRTUAL_DRIVES_PART_DEPENDENCES_ITEM records
};

#pragma pack(pop)

inline constexpr uint32_t kVDArcPartDepsHead = 20;
inline constexpr uint32_t kVDArcPartDepItemSize = 9;

static_assert(sizeof(_VIRTUAL_DRIVES_PART_DEPENDENCES_ITEM) == kVDArcPartDepItemSize);
static_assert(offsetof(_VIRTUAL_DRIVES_PART_DEPENDENCES_ITEM, diskIndex) == 1);
static_assert(offsetof(_VIRTUAL_DRIVES_PART_DEPENDENCES_ITEM, partIndex) == 5);
static_assert(sizeof(_QUERY_VIRTUAL_DRIVES_PART_DEPENDENCES) == kVDArcPartDepsHead);
static_assert(offsetof(_QUERY_VIRTUAL_DRIVES_PART_DEPENDENCES, item) == 8);
static_assert(offsetof(_QUERY_VIRTUAL_DRIVES_PART_DEPENDENCES, count) == 16);
