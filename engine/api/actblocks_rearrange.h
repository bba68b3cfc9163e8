// SPDX-License-Identifier: GPL-2.0-or-later
// The rearrange of an archive (318) as it crosses the engine API: a packed
// little-endian record that names the archive to rewrite by its id in the
// engine-wide handle table, followed by the backup block of the new
// archive. The engine's own callers pass the two blocks by address
// (_REARRANGE_ARCHIVE_INFO, engine/stub1/manager/arcrearrange.h); an
// address never crosses the API, so the host's form carries the blocks
// themselves.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/actblocks_backup.h"
#include "prim/byteorder.h"

// Mode bits of a rearrange.
enum : uint8_t {
  REARRANGE_ESTIMATE_ONLY = 0x1,  // measure the new archive's size, write none
};

#pragma pack(push, 1)

struct _REARRANGE_ARCHIVE_BLOCK {
  le::U32 length;  // of the whole block, the backup block included
  uint8_t mode;    // REARRANGE_*
  uint8_t unused5[3];
  le::U64 archiveHandle;  // the archive to rewrite
  // the new archive's _BACKUP_INFO (its own length first; the estimate
  // comes back in its archiveSize field)
};

#pragma pack(pop)

static_assert(sizeof(_REARRANGE_ARCHIVE_BLOCK) == 16);
static_assert(offsetof(_REARRANGE_ARCHIVE_BLOCK, archiveHandle) == 8);
