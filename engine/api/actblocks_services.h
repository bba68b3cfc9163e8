// SPDX-License-Identifier: GPL-2.0-or-later
// Parameter blocks of the engine's small services that a host asks through
// action codes: a volume's RW block lent and given back, the files open on
// a volume, the free space of a host folder, the scrambling of a stored
// password, the conversions between drive locators and location strings,
// the release of memory the engine placed in an output block and the
// truncation of a log. Addresses are 64 bits wide, so that a 64-bit host
// gets all of them; object handles are ids of the engine-wide handle table.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/vdlocator.h"
#include "prim/byteorder.h"

// Bits of `_VOLUME_RWBLOCK_LOAN::flags`.
enum : uint8_t {
  RWLOAN_READ_ONLY = 1u << 0,  // lent for reading only
  RWLOAN_LOCK = 1u << 1,       // the partition is locked for the loan
};

inline constexpr uint32_t kPasswordTextBytes = 257;
inline constexpr uint32_t kFreeSpacePathBytes = 260;
inline constexpr uint32_t kTruncateLogPathBytes = 256;

#pragma pack(push, 1)

// A partition's volume RW block lent to the host (330): the partition's
// lock counter stays raised until the block is given back (331).
struct _VOLUME_RWBLOCK_LOAN {
  le::U64 partHandle;
  uint8_t flags;  // RWLOAN_*
  uint8_t unused9[3];
  le::U64 rwBlock;  // out: the block's address, 0 when none was lent
};

// A partition named by its handle alone: the loan given back (331).
struct _PARTITION_HANDLE_BLOCK {
  le::U64 partHandle;
};

// The number of files open on a partition's volume (322).
struct _OPENED_FILES_QUERY {
  le::U64 partHandle;
  le::U32 openedFiles;  // out; left as it was when the partition is not valid
};

// The free bytes of the file system that holds a host folder (541).
struct _DEVICE_FREE_SPACE {
  char path[kFreeSpacePathBytes];  // zero-terminated; the folder is cut after its last "/"
  le::U64 freeBytes;               // out
};

// A stored password scrambled or unscrambled in place (374).
struct _PASSWORD_TRANSFORM {
  char text[kPasswordTextBytes];  // zero-terminated; the scrambled form is 32 hex digits
  le::U32 scramble;               // nonzero: scramble, 0: unscramble
};

// A drive locator and its location string (378: locator to string, the
// string placed in memory the engine hands out; 379: string to locator).
struct _LOCATOR_TEXT {
  _VIRTUAL_DRIVE_LOCATOR locator;
  le::U64 text;  // the address of the zero-terminated location string
};

// Memory that an earlier action placed in its output block, released
// (348): the earlier action's code and block.
struct _FREE_ENGINE_MEMORY {
  le::U32 code;
  le::U64 block;   // the address of the earlier action's block
  le::U32 length;  // that block's length
};

// A log file emptied, or its absence tested (545).
struct _TRUNCATE_LOG_INFO {
  le::U32 truncate;  // nonzero: empty the file; 0: test that it does not exist
  le::U64 reserved;
  char path[kTruncateLogPathBytes];  // zero-terminated
};

#pragma pack(pop)

static_assert(sizeof(_VOLUME_RWBLOCK_LOAN) == 20);
static_assert(offsetof(_VOLUME_RWBLOCK_LOAN, flags) == 8);
static_assert(offsetof(_VOLUME_RWBLOCK_LOAN, rwBlock) == 12);
static_assert(sizeof(_PARTITION_HANDLE_BLOCK) == 8);
static_assert(sizeof(_OPENED_FILES_QUERY) == 12);
static_assert(offsetof(_OPENED_FILES_QUERY, openedFiles) == 8);
static_assert(sizeof(_DEVICE_FREE_SPACE) == 268);
static_assert(offsetof(_DEVICE_FREE_SPACE, freeBytes) == 260);
static_assert(sizeof(_PASSWORD_TRANSFORM) == 261);
static_assert(offsetof(_PASSWORD_TRANSFORM, scramble) == 257);
static_assert(sizeof(_LOCATOR_TEXT) == 1863);
static_assert(offsetof(_LOCATOR_TEXT, text) == 1855);
static_assert(sizeof(_FREE_ENGINE_MEMORY) == 16);
static_assert(offsetof(_FREE_ENGINE_MEMORY, block) == 4);
static_assert(offsetof(_FREE_ENGINE_MEMORY, length) == 12);
static_assert(sizeof(_TRUNCATE_LOG_INFO) == 268);
static_assert(offsetof(_TRUNCATE_LOG_INFO, path) == 12);
