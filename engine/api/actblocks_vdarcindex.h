// SPDX-License-Identifier: GPL-2.0-or-later
// Parameter block of action 870: an index file made for container files
// that already exist, so that they can be used as one archive. The block
// crosses the engine API unchanged; the layout is binding.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/actblocks_vdarc.h"
#include "engine/api/vdlocator.h"
#include "prim/byteorder.h"

#pragma pack(push, 1)

// The fixed part and the first locator; locatorCount locators lie one
// after the other from `locators` on, in disk order.
struct _CREATE_VIRTUAL_DRIVES_ARCHIVE_INDEX_INFO {
  char name[80];                           // the archive's name, NUL-terminated
  char password[kVDArcPasswordChars + 1];  // of the containers, NUL-terminated; empty: none
  le::U32 locatorCount;
  _VIRTUAL_DRIVE_LOCATOR locators[1];
};

#pragma pack(pop)

// The name the action table gives the block.
using _VD_ARCHIVE_INDEX_INFO = _CREATE_VIRTUAL_DRIVES_ARCHIVE_INDEX_INFO;

// Where the locators begin, and the length of a block of count locators.
inline constexpr size_t kCreateArcIndexHead = 341;
constexpr uint64_t CreateArcIndexBlockLength(uint32_t count) {
  return kCreateArcIndexHead + uint64_t{count} * sizeof(_VIRTUAL_DRIVE_LOCATOR);
}

static_assert(sizeof(_CREATE_VIRTUAL_DRIVES_ARCHIVE_INDEX_INFO) == 2196);
static_assert(offsetof(_CREATE_VIRTUAL_DRIVES_ARCHIVE_INDEX_INFO, password) == 80);
static_assert(offsetof(_CREATE_VIRTUAL_DRIVES_ARCHIVE_INDEX_INFO, locatorCount) == 337);
static_assert(offsetof(_CREATE_VIRTUAL_DRIVES_ARCHIVE_INDEX_INFO, locators) == kCreateArcIndexHead);
static_assert(CreateArcIndexBlockLength(1) == 2196);
