// SPDX-License-Identifier: GPL-2.0-or-later
// The export of an archive kept in virtual disk containers (871): chosen
// disks and partitions of the archive copied into a new container archive,
// or saved one image per item as a disc archive set. The block crosses the
// engine API unchanged; the layout is binding. Nothing is written back.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_vdarc.h"
#include "engine/api/stubfileinfo.h"
#include "engine/api/vdbasicinfo.h"
#include "prim/byteorder.h"

// Flag byte of an export (_REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO::flags).
enum : uint8_t {
  VDRA_PIN = 0x1,            // export: the new archive is pinned
  VDRA_BURN = 0x2,           // a disc archive set of images; clear: a new container archive
  VDRA_METADATA_ONLY = 0x4,  // export: the file systems' metadata only
};

// Option byte of a burn (_VD_REARRANGE_BURN::options).
enum : uint8_t {
  VDRA_BURN_ENTIRE_DISC = 0x1,
};

#pragma pack(push, 1)

// What a burn reads where an export reads its container description. The
// burner and its speed belong to the archive backup, which receives them
// unchanged.
struct _VD_REARRANGE_BURN {
  uint8_t options;  // VDRA_BURN_*
  le::U32 burner;
  le::U32 burnSpeed;
  char password[257];  // of the images; NUL-terminated, empty: none
  uint8_t unused266[127];
};

struct _REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO {
  _VIRTUAL_DRIVES_ARCHIVE_SELECTOR selector;  // the archive exported from
  uint8_t flags;                              // VDRA_*
  uint8_t unused2109[3];
  uint8_t priority;        // of the copy: 0 normal, 1 low, 2 below normal, 3 above, 4 high
  _STUB_FILE_INFO target;  // export: the folder of the new archive; burn: its path
  char name[80];           // of the new archive (burn: its first 8 name the index)
  char comment[512];
  le::U64 excludeListId;  // custom list of exclude masks, 0 none
  union {
    _VIRTUAL_DRIVE_BASIC_INFO containers;  // export: the containers to create
    _VD_REARRANGE_BURN burn;
  };
  le::U32 itemCount;
  // itemCount _VIRTUAL_DRIVES_ARCHIVE_ITEM records
};

#pragma pack(pop)

static_assert(sizeof(_VD_REARRANGE_BURN) == 393);
static_assert(offsetof(_VD_REARRANGE_BURN, burner) == 1);
static_assert(offsetof(_VD_REARRANGE_BURN, burnSpeed) == 5);
static_assert(offsetof(_VD_REARRANGE_BURN, password) == 9);

static_assert(sizeof(_REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO) == 4953);
static_assert(offsetof(_REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO, flags) == 2108);
static_assert(offsetof(_REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO, priority) == 2112);
static_assert(offsetof(_REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO, target) == 2113);
static_assert(offsetof(_REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO, target) +
                  offsetof(_STUB_FILE_INFO, path) ==
              2278);
static_assert(offsetof(_REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO, name) == 3956);
static_assert(offsetof(_REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO, comment) == 4036);
static_assert(offsetof(_REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO, excludeListId) == 4548);
static_assert(offsetof(_REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO, containers) == 4556);
static_assert(offsetof(_REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO, burn) + 1 == 4557);
static_assert(offsetof(_REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO, burn) + 5 == 4561);
static_assert(offsetof(_REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO, burn) + 9 == 4565);
static_assert(offsetof(_REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO, itemCount) == 4949);
// The least block carries one item.
static_assert(sizeof(_REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO) +
                  sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM) ==
              4997);
