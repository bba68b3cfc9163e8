// SPDX-License-Identifier: GPL-2.0-or-later
// _PATH_PARAMS: how the engine describes where an archive part lies when
// it asks the host for it (the questions for a part's place and for a
// missing part); the host may edit the block and give it back. It crosses
// the engine API, so the layout is binding.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/stubfileinfo.h"
#include "prim/byteorder.h"

inline constexpr uint32_t kPathParamsBytes = 2048;

#pragma pack(push, 1)
struct _PATH_PARAMS {
  le::U32 size;  // kPathParamsBytes
  le::U32 kind;  // reference type 0 to 3; 0 for the others
  uint8_t zero8;
  le::U32 diskNumber;    // kind 3
  le::U32 partNumber;    // kind 3: relative to the disk
  uint8_t primary;       // kind 3: 1 for a primary partition
  le::U32 volumeNumber;  // kind 3: 0 when the engine has no partition object
  le::U32 linuxNumber;   // kind 3
  uint8_t zero26[16];
  char label[32];  // at most 31 characters and a zero
  // Once the address of the engine's allocator; an address does not fit
  // here, and the host edits the block in place, so it is 0.
  le::U32 allocator;
  _NetCredentials credentials;
  char path[kPathParamsBytes - 732];  // the archive file name, zero-terminated
};
#pragma pack(pop)

static_assert(sizeof(_PATH_PARAMS) == kPathParamsBytes);
static_assert(offsetof(_PATH_PARAMS, kind) == 4);
static_assert(offsetof(_PATH_PARAMS, zero8) == 8);
static_assert(offsetof(_PATH_PARAMS, diskNumber) == 9);
static_assert(offsetof(_PATH_PARAMS, partNumber) == 13);
static_assert(offsetof(_PATH_PARAMS, primary) == 17);
static_assert(offsetof(_PATH_PARAMS, volumeNumber) == 18);
static_assert(offsetof(_PATH_PARAMS, linuxNumber) == 22);
static_assert(offsetof(_PATH_PARAMS, zero26) == 26);
static_assert(offsetof(_PATH_PARAMS, label) == 42);
static_assert(offsetof(_PATH_PARAMS, allocator) == 74);
static_assert(offsetof(_PATH_PARAMS, credentials) == 78);
static_assert(offsetof(_PATH_PARAMS, path) == 732);
