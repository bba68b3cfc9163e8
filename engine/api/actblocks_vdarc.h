// SPDX-License-Identifier: GPL-2.0-or-later
// How the archive actions name a backup kept in virtual disk containers:
// the selector that starts their blocks, and the engine interface's
// identifier of an open archive image. Part of the engine API; the layout
// is binding.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/stubfileinfo.h"
#include "prim/byteorder.h"

#pragma pack(push, 1)
// The identifier of an open archive: its 64-bit archive identifier as two
// halves, the low one first. Both halves 0 name no archive.
struct IMAGE_GUID {
  le::U32 low;
  le::U32 high;
};

// An archive named by its index file (or one of its container files) and
// its password; with an empty path, by the identifier of an archive that is
// already open.
struct _VIRTUAL_DRIVES_ARCHIVE_SELECTOR {
  uint8_t guid[8];  // the archive's identifier, low half first
  _STUB_FILE_INFO file;
  char password[257];  // NUL-terminated; the last byte is always 0
};
#pragma pack(pop)

static_assert(sizeof(IMAGE_GUID) == 8);
static_assert(sizeof(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR) == 2108);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR, file) == 8);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR, password) == 1851);
