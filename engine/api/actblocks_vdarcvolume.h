// SPDX-License-Identifier: GPL-2.0-or-later
// What is inside an open virtual-container archive, reached without a
// restore: the volume of an archived partition lent to the caller (865)
// and given back (866), and the disk or partition of the current computer
// an archived disk or partition was backed up from (869). The blocks
// cross the engine API unchanged; packed and little-endian. What the
// engine hands out is an id of its handle table, never an address: the
// lent volume's id needs the full 8 bytes, so that block is 24 bytes long.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/actblocks_backup.h"
#include "prim/byteorder.h"

// Bits of `_VD_ARCHIVE_ITEM_SOURCE::flags`.
enum : uint8_t {
  VDSRC_STRICT = 0x01,  // the default-target look-up is strict
};

#pragma pack(push, 1)

// 865 and 866: one archived partition's volume.
struct _VD_ARCHIVE_VOLUME_RWBLOCK {
  le::U64 arcGuid;  // IMAGE_GUID
  _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR item;
  // 865 out: the handle of the lent volume, which the engine turns back
  // into the volume's RW block for a caller in its process; 866 in: the
  // handle to give back.
  le::U64 volume;
};

// 869: the object an archived disk (partition index all bits set) or
// partition was backed up from.
struct _VD_ARCHIVE_ITEM_SOURCE {
  le::U64 arcGuid;  // IMAGE_GUID
  _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR item;
  uint8_t flags;  // VDSRC_*
  uint8_t unused17[3];
  le::U64 object;  // out: the handle of the CDisk or CPartition
};

#pragma pack(pop)

inline constexpr uint32_t kVDArcVolumeBlock = 24;
inline constexpr uint32_t kVDArcItemSourceBlock = 28;

static_assert(sizeof(_VD_ARCHIVE_VOLUME_RWBLOCK) == kVDArcVolumeBlock);
static_assert(offsetof(_VD_ARCHIVE_VOLUME_RWBLOCK, item) == 8);
static_assert(offsetof(_VD_ARCHIVE_VOLUME_RWBLOCK, volume) == 16);
static_assert(sizeof(_VD_ARCHIVE_ITEM_SOURCE) == kVDArcItemSourceBlock);
static_assert(offsetof(_VD_ARCHIVE_ITEM_SOURCE, flags) == 16);
static_assert(offsetof(_VD_ARCHIVE_ITEM_SOURCE, object) == 20);
