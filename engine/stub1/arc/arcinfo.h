// SPDX-License-Identifier: GPL-2.0-or-later
// _GET_ARCHIVE_INFO: the archive information record that an archive fills
// about itself (its kind, flags, identifiers, size, label and the stored
// description of the disk or partition it was made from). It crosses the
// engine API, so the layout is binding.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/actblocks_part.h"
#include "engine/api/diskinfo.h"
#include "prim/byteorder.h"

// Archive kinds (`kind`).
enum : uint32_t {
  ARCKIND_MERGED = 0,
  ARCKIND_PARTITION = 1,
  ARCKIND_EXTENDED = 2,
  ARCKIND_DISK = 3,
  ARCKIND_MBR = 4,
  ARCKIND_FIRST_TRACK = 5,
};

// Property bits (`flags`).
enum : uint32_t {
  ARCFLAG_ENCRYPTED = 1u << 0,
  ARCFLAG_COMPRESSED = 1u << 1,
  ARCFLAG_ONE_TO_ONE = 1u << 3,
  ARCFLAG_OLD_FORMAT = 1u << 5,  // the source description stays zero
  ARCFLAG_INCREMENT = 1u << 6,
  ARCFLAG_BLOCK_CRC = 1u << 7,
  ARCFLAG_GPT_DISK = 1u << 8,
  ARCFLAG_EXCLUDE_FILES = 1u << 9,
  ARCFLAG_VIRTUAL = 1u << 10,
  ARCFLAG_INDEX_READ = 1u << 11,  // the backup index file was read
  // Two bits: polder::SplitState of the archive's file.
  ARCFLAG_SPLIT_SHIFT = 12,
  ARCFLAG_SPLIT_MASK = 3u << ARCFLAG_SPLIT_SHIFT,
};
// Operation bits (`flags2`): what the API caller may do with the archive.
enum : uint32_t {
  ARCFLAG2_ALL = 0x1FF,
  ARCFLAG2_CAN_INCREMENT = 1u << 8,
};

#pragma pack(push, 1)
struct _GET_ARCHIVE_INFO {
  le::U64 archiveHandle;  // handle-table id of the archive
  le::U64 parentHandle;   // the base archive of an increment, when found
  le::U32 kind;           // ARCKIND_*
  le::U32 version;        // of the container format
  le::U64 creationTime;   // seconds since 1970
  le::U32 engineTag;      // of the engine that wrote the archive
  le::U32 flags;          // property bits, ARCFLAG_*
  le::U32 flags2;         // operation bits, ARCFLAG2_*
  // The source: a partition record for kinds 1 and 2, a disk record for
  // kinds 3 to 5.
  union {
    _PARTITION_INFO part;
    _DISK_INFO disk;
  } source;
  le::U32 guidLow;
  le::U32 guidHigh;
  le::U32 baseGuidLow;
  le::U32 baseGuidHigh;
  le::U64 size;
  le::U32 files;
  char label[128];  // the archive's description, always ended
  char name[1024];  // its index file, else its archive file
  // The three lists travel beside the record (an address does not fit
  // these 32 bits; CArchive::GetInfoList hands them out): the id fields
  // stay 0 and the record says only how long each list is.
  le::U32 longCommentRef;
  le::U32 longCommentLength;
  le::U32 excludesRef;
  le::U32 excludesLength;
  le::U32 writersRef;
  le::U32 writersLength;
  le::U32 compressionLevel;
};
#pragma pack(pop)

static_assert(sizeof(_GET_ARCHIVE_INFO) == 4362);
static_assert(offsetof(_GET_ARCHIVE_INFO, parentHandle) == 8);
static_assert(offsetof(_GET_ARCHIVE_INFO, kind) == 16);
static_assert(offsetof(_GET_ARCHIVE_INFO, version) == 20);
static_assert(offsetof(_GET_ARCHIVE_INFO, creationTime) == 24);
static_assert(offsetof(_GET_ARCHIVE_INFO, engineTag) == 32);
static_assert(offsetof(_GET_ARCHIVE_INFO, flags) == 36);
static_assert(offsetof(_GET_ARCHIVE_INFO, flags2) == 40);
static_assert(offsetof(_GET_ARCHIVE_INFO, source) == 44);
static_assert(offsetof(_GET_ARCHIVE_INFO, source.part.Size) == 429);
static_assert(offsetof(_GET_ARCHIVE_INFO, source.part.NewStart) == 493);
static_assert(offsetof(_GET_ARCHIVE_INFO, source.part.lastSector) == 501);
static_assert(offsetof(_GET_ARCHIVE_INFO, guidLow) == 3154);
static_assert(offsetof(_GET_ARCHIVE_INFO, baseGuidLow) == 3162);
static_assert(offsetof(_GET_ARCHIVE_INFO, size) == 3170);
static_assert(offsetof(_GET_ARCHIVE_INFO, files) == 3178);
static_assert(offsetof(_GET_ARCHIVE_INFO, label) == 3182);
static_assert(offsetof(_GET_ARCHIVE_INFO, longCommentRef) == 4334);
static_assert(offsetof(_GET_ARCHIVE_INFO, name) == 3310);
static_assert(offsetof(_GET_ARCHIVE_INFO, longCommentLength) == 4338);
static_assert(offsetof(_GET_ARCHIVE_INFO, excludesRef) == 4342);
static_assert(offsetof(_GET_ARCHIVE_INFO, writersRef) == 4350);
static_assert(offsetof(_GET_ARCHIVE_INFO, writersLength) == 4354);
static_assert(offsetof(_GET_ARCHIVE_INFO, compressionLevel) == 4358);
