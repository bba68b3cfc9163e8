// SPDX-License-Identifier: GPL-2.0-or-later
// The in-process record of a rearrange (318): the restore block that names
// the archive to rewrite (only its archive handle is read) and the backup
// block of the new archive, by address, and the mode. The host's form of
// the action carries the blocks themselves
// (engine/api/actblocks_rearrange.h).
#pragma once
#include <cstdint>

#include "engine/api/actblocks_rearrange.h"

struct _REARRANGE_ARCHIVE_INFO {
  _RESTORE_INFO* source = nullptr;
  _BACKUP_INFO* target = nullptr;
  uint8_t mode = 0;  // REARRANGE_*
};
