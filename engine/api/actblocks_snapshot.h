// SPDX-License-Identifier: GPL-2.0-or-later
// Parameter block of the registration of a snapshot storage (546): the
// partition, the marker's content and the folder that receives the
// marker. The folder's path follows the fixed part, NUL-terminated.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/objid.h"
#include "prim/byteorder.h"

#pragma pack(push, 1)

struct _SNAPSHOT_STORAGE_INFO {
  le::U32 length;
  ObjID_tag partId;    // used when the handle is 0
  le::U64 partHandle;  // the partition, or 0
  char content[38];    // the marker's content (a GUID text)
  uint8_t unused206;
  char folder[1];  // the folder inside the partition, NUL-terminated
};

#pragma pack(pop)

static_assert(sizeof(_SNAPSHOT_STORAGE_INFO) == 208);
static_assert(offsetof(_SNAPSHOT_STORAGE_INFO, partId) == 4);
static_assert(offsetof(_SNAPSHOT_STORAGE_INFO, partHandle) == 160);
static_assert(offsetof(_SNAPSHOT_STORAGE_INFO, content) == 168);
static_assert(offsetof(_SNAPSHOT_STORAGE_INFO, folder) == 207);
