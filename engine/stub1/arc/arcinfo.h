// SPDX-License-Identifier: GPL-2.0-or-later
// _GET_ARCHIVE_INFO: the archive information record that an archive fills
// about itself (its kind, flags, identifiers, size, label and the stored
// description of the disk or partition it was made from). It crosses the
// engine API, so the layout is binding; the fields the engine reads are
// named, the rest are kept as opaque bytes.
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

// Bits of `flags`.
enum : uint16_t {
  ARCFLAG_ENCRYPTED = 1u << 0,
  ARCFLAG_COMPRESSED = 1u << 1,
  ARCFLAG_INCREMENT = 1u << 6,
  ARCFLAG_EXCLUDE_FILES = 1u << 9,
  ARCFLAG_VIRTUAL = 1u << 10,
};
// Bits of `flags2`.
enum : uint16_t {
  ARCFLAG2_CAN_INCREMENT = 1u << 8,
};

#pragma pack(push, 1)
struct _GET_ARCHIVE_INFO {
  uint8_t unused0[16];
  le::U32 kind;  // ARCKIND_*
  uint8_t unused20[4];
  le::U64 creationTime;
  uint8_t unused32[4];
  le::U16 flags;  // ARCFLAG_*
  uint8_t unused38[2];
  le::U16 flags2;  // ARCFLAG2_*
  uint8_t unused42[2];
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
  char label[1152];
  // The long comment travels beside the record (an address does not fit
  // these 32 bits); the record says only how long it is.
  le::U32 longCommentRef;
  le::U32 longCommentLength;
  uint8_t unused4342[16];
  le::U32 compressionLevel;
};
#pragma pack(pop)

static_assert(sizeof(_GET_ARCHIVE_INFO) == 4362);
static_assert(offsetof(_GET_ARCHIVE_INFO, kind) == 16);
static_assert(offsetof(_GET_ARCHIVE_INFO, creationTime) == 24);
static_assert(offsetof(_GET_ARCHIVE_INFO, flags) == 36);
static_assert(offsetof(_GET_ARCHIVE_INFO, flags2) == 40);
static_assert(offsetof(_GET_ARCHIVE_INFO, source) == 44);
static_assert(offsetof(_GET_ARCHIVE_INFO, guidLow) == 3154);
static_assert(offsetof(_GET_ARCHIVE_INFO, baseGuidLow) == 3162);
static_assert(offsetof(_GET_ARCHIVE_INFO, size) == 3170);
static_assert(offsetof(_GET_ARCHIVE_INFO, files) == 3178);
static_assert(offsetof(_GET_ARCHIVE_INFO, label) == 3182);
static_assert(offsetof(_GET_ARCHIVE_INFO, longCommentRef) == 4334);
static_assert(offsetof(_GET_ARCHIVE_INFO, longCommentLength) == 4338);
static_assert(offsetof(_GET_ARCHIVE_INFO, compressionLevel) == 4358);
