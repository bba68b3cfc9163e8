// SPDX-License-Identifier: GPL-2.0-or-later
// Parameter blocks of the short archive queries and of the optical drive
// queries: an archive's children (280) and the partitions it depends on
// (337), its reference kind (319), its block device (320, 321),
// the old excludes list of an archive (347), the look-up block that finds
// an archive by its names (278, 312, 324), the drive list (283) and one
// burner's description (292). Packed little-endian records that cross the
// engine API unchanged. Archive handles are ids of the engine-wide handle
// table, never addresses; so is the block-device field of 320 and 321, an
// id that only the engine can turn back into its block.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/objid.h"
#include "engine/api/stubfileinfo.h"
#include "prim/byteorder.h"

#pragma pack(push, 1)

// 319: which kind of place the archive's file lies in.
struct _GET_ARCHIVE_REF_KIND {
  le::U64 archive;
  uint8_t kind;  // out: the reference record's type byte
};

// 320 makes a block device over the archived volume, 321 destroys one;
// both first destroy the block named in `block` when it is not 0.
struct _GET_ARCHIVE_RWBLOCK {
  le::U64 archive;
  le::U32 block;  // in/out: the engine's id of the block, 0 for none
};

// 278, 312 and 324: an archive by handle, or found by its names.
struct _GET_ARCHIVE_HANDLE {
  le::U32 length;
  le::U64 archive;  // out for 278; in for 312 and 324 (0: by the names)
  char password[257];
  _NetCredentials credentials;
  le::U64 partition;      // the partition holding the archive's files, or 0
  ObjID_tag partitionId;  // that partition's identifier
  le::U64 guid;           // low half first
  // The index file path, NUL-terminated, then the archive file path.
  char names[1];
};

// 347: the paths an archive of an earlier version left out of its backup.
struct _GET_ARCHIVE_EXCLUDES {
  le::U64 archive;  // or 0: the archive is found by the fields below
  char password[257];
  _NetCredentials credentials;
  le::U64 partition;
  ObjID_tag partitionId;
  char indexPath[1024];
  le::U32 result;  // out
};

// 280: the children of an archive, as handles; at least 25 bytes.
struct _GET_ARCHIVE_CHILDREN {
  le::U32 length;  // of the block; out: the length needed when too short
  uint8_t all;     // 0: the direct children; else every partition and
                   // extended-partition archive below the archive
  le::U64 archive;
  le::U32 count;        // out
  le::U64 children[1];  // out: `count` handles
};

// Kinds of the partitions a restored system depends on.
enum ArcPartDependenceKind : uint8_t {
  ARC_DEP_BOOT_CONFIG = 1,  // the partition that holds the boot configuration
  ARC_DEP_RECOVERY = 2,     // the Windows recovery partition
  ARC_DEP_SYSTEM = 3,       // the EFI system or the Microsoft reserved partition
};

// One partition an archived system depends on; in the engine's own lists an
// item of nine zero bytes ends the list. `handle` names the partition's
// child archive.
struct _ARCHIVE_PART_DEPENDENCES_ITEM {
  uint8_t kind;  // ArcPartDependenceKind
  le::U64 handle;
};

// 337: the partitions the archived one depends on; at least 21 bytes.
struct _GET_ARCHIVE_PART_DEPENDENCES {
  le::U64 archive;
  le::U32 count;                            // out
  _ARCHIVE_PART_DEPENDENCES_ITEM items[1];  // out: `count` items
};

// 283: the drives that can write discs.
struct _OBR_DRIVE_LIST {
  uint8_t unused0[4];
  uint8_t count;     // in: room for codes; out: the number of drives
  uint8_t codes[1];  // `count` drive codes
};

// 292: one burner, named by its drive code.
struct _OBR_BURNER_RECORD {
  uint8_t drive;  // in
  le::U32 flags;  // OBR_BURNS_*
  char vendor[256];
  char name[256];
};

#pragma pack(pop)

// 288: an in-process block of two addresses (a word each): the volume
// label of the partition that holds the split files, and the path of the
// first split file on it (at most 255 characters).
struct _BURN_OLD_IMAGE_INFO {
  const char* label;
  const char* firstPath;
};

static_assert(sizeof(_GET_ARCHIVE_REF_KIND) == 9);
static_assert(sizeof(_GET_ARCHIVE_RWBLOCK) == 12);
static_assert(offsetof(_GET_ARCHIVE_HANDLE, password) == 12 &&
              offsetof(_GET_ARCHIVE_HANDLE, credentials) == 269 &&
              offsetof(_GET_ARCHIVE_HANDLE, partition) == 923 &&
              offsetof(_GET_ARCHIVE_HANDLE, partitionId) == 931 &&
              offsetof(_GET_ARCHIVE_HANDLE, guid) == 1087 &&
              offsetof(_GET_ARCHIVE_HANDLE, names) == 1095);
static_assert(sizeof(_GET_ARCHIVE_EXCLUDES) == 2111);
static_assert(offsetof(_GET_ARCHIVE_EXCLUDES, credentials) == 265 &&
              offsetof(_GET_ARCHIVE_EXCLUDES, partition) == 919 &&
              offsetof(_GET_ARCHIVE_EXCLUDES, partitionId) == 927 &&
              offsetof(_GET_ARCHIVE_EXCLUDES, indexPath) == 1083 &&
              offsetof(_GET_ARCHIVE_EXCLUDES, result) == 2107);
static_assert(sizeof(_GET_ARCHIVE_CHILDREN) == 25);
static_assert(offsetof(_GET_ARCHIVE_CHILDREN, all) == 4 &&
              offsetof(_GET_ARCHIVE_CHILDREN, archive) == 5 &&
              offsetof(_GET_ARCHIVE_CHILDREN, count) == 13 &&
              offsetof(_GET_ARCHIVE_CHILDREN, children) == 17);
static_assert(sizeof(_ARCHIVE_PART_DEPENDENCES_ITEM) == 9 &&
              offsetof(_ARCHIVE_PART_DEPENDENCES_ITEM, handle) == 1);
static_assert(sizeof(_GET_ARCHIVE_PART_DEPENDENCES) == 21 &&
              offsetof(_GET_ARCHIVE_PART_DEPENDENCES, count) == 8 &&
              offsetof(_GET_ARCHIVE_PART_DEPENDENCES, items) == 12);
static_assert(sizeof(_OBR_DRIVE_LIST) == 6 && offsetof(_OBR_DRIVE_LIST, count) == 4);
static_assert(sizeof(_OBR_BURNER_RECORD) == 517 && offsetof(_OBR_BURNER_RECORD, vendor) == 5 &&
              offsetof(_OBR_BURNER_RECORD, name) == 261);

// Capability flags of a burner: the kinds of disc it writes.
enum : uint32_t {
  OBR_BURNS_CD_R = 0x1,
  OBR_BURNS_CD_RW = 0x2,
  OBR_BURNS_DVD_R = 0x4,
  OBR_BURNS_DVD_RW = 0x8,
  OBR_BURNS_DVD_RAM = 0x10,
  OBR_BURNS_DVD_PLUS_R = 0x20,
  OBR_BURNS_DVD_PLUS_RW = 0x40,
  OBR_BURNS_BD_R = 0x80,
  OBR_BURNS_BD_RE = 0x100,
  OBR_BURNS_ANY = 0x1FF,
};
