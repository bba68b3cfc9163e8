// SPDX-License-Identifier: GPL-2.0-or-later
// Parameter blocks of the archive database's upkeep: the search of a
// folder for archives to register (336) and the move of stored locations
// from one folder to another (335). Packed little-endian records that
// cross the engine API unchanged.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/stubfileinfo.h"
#include "prim/byteorder.h"

#pragma pack(push, 1)

// Which archives a search leaves out; all three set: nothing is searched.
enum : uint8_t {
  ARCSEARCH_SKIP_CONTAINER = 0x1,
  ARCSEARCH_UNUSED = 0x2,  // accepted, without effect
  ARCSEARCH_SKIP_VIRTUAL = 0x4,
  ARCSEARCH_SKIP_ALL = 0x7,
};

// 336: the folder, on the host or inside a volume, searched with all its
// sub-folders.
struct _SEARCH_ARCHIVES_TO_DB {
  uint8_t flags;  // ARCSEARCH_*
  uint8_t reserved[3];
  _STUB_FILE_INFO folder;
};

// 335: stored locations under `oldFolder` move under `newFolder`; an empty
// new folder removes the rows under the old one instead. Both texts are
// zero-terminated inside their fields.
struct _UPDATE_PATH_ARCHIVE_DB {
  char oldFolder[1024];
  char newFolder[1024];
};

#pragma pack(pop)

static_assert(sizeof(_SEARCH_ARCHIVES_TO_DB) == 1847);
static_assert(offsetof(_SEARCH_ARCHIVES_TO_DB, folder) == 4);
static_assert(offsetof(_SEARCH_ARCHIVES_TO_DB, folder.partHandle) == 5);
static_assert(offsetof(_SEARCH_ARCHIVES_TO_DB, folder.partId) == 13);
static_assert(offsetof(_SEARCH_ARCHIVES_TO_DB, folder.path) == 169);
static_assert(offsetof(_SEARCH_ARCHIVES_TO_DB, folder.credentials) == 1193);
static_assert(sizeof(_UPDATE_PATH_ARCHIVE_DB) == 2048);
static_assert(offsetof(_UPDATE_PATH_ARCHIVE_DB, newFolder) == 1024);
