// SPDX-License-Identifier: GPL-2.0-or-later
// Parameter blocks of the actions the operation manager answers itself:
// the walk between steps, an object's handle and identifier, the
// data-loss switch, the computer's disk list and the neighbour of a
// partition. They cross the engine API unchanged: packed little-endian
// fields, checked below. Object handles are ids of the engine-wide handle
// table.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/objid.h"
#include "prim/byteorder.h"

#pragma pack(push, 1)

// A step of the walk: opened (258), closed (259), the one before (260) or
// after (261). Out: its handle, 0 for none.
struct _STEP_HANDLE {
  le::U64 handle;
};

// An object's handle found by its identifier (302), or its identifier read
// by its handle (313).
struct _OBJECT_ID_QUERY {
  le::U64 handle;  // out of 302, in of 313
  ObjID_tag id;    // in of 302, out of 313
};

// Whether operations that lose data are allowed (329). Out.
struct _DATA_LOSS_STATE {
  le::U32 enabled;
};

// The computer's disk list (386), all written by the engine.
inline constexpr uint32_t kPcHandleDisks = 128;
struct PCHandle__ {
  uint8_t diskCount;  // slots filled, at most kPcHandleDisks
  uint8_t unused1[3];
  le::U64 sysPart;    // the system partition, 0 for none
  uint8_t sysLetter;  // its drive letter
  le::U64 bkPart;     // the hidden backup partition, 0 for none
  uint8_t unused21[4];
  le::U64 disks[kPcHandleDisks];
};

// Flags of the neighbour look-up.
enum : uint8_t {
  NBQ_PREVIOUS = 0x01,       // the partition before (of a disk: its last)
  NBQ_NEXT = 0x02,           // the partition after (of a disk: its first)
  NBQ_SKIP_FREE = 0x04,      // free blocks do not count
  NBQ_INTO_EXTENDED = 0x08,  // the logicals count, in disk order
};

// The neighbour of a partition, or the first or last partition of a disk
// when no partition is given (527).
struct _NEIGHBOUR_QUERY {
  le::U64 partHandle;  // 0: the disk's first or last partition
  le::U64 diskHandle;
  le::U64 found;  // out: 0 for none
  uint8_t flags;  // NBQ_*
  uint8_t unused25[3];
};

#pragma pack(pop)

static_assert(sizeof(_STEP_HANDLE) == 8);
static_assert(sizeof(_OBJECT_ID_QUERY) == 164);
static_assert(offsetof(_OBJECT_ID_QUERY, id) == 8);
static_assert(sizeof(_DATA_LOSS_STATE) == 4);
static_assert(sizeof(PCHandle__) == 1049);
static_assert(offsetof(PCHandle__, sysPart) == 4);
static_assert(offsetof(PCHandle__, sysLetter) == 12);
static_assert(offsetof(PCHandle__, bkPart) == 13);
static_assert(offsetof(PCHandle__, disks) == 25);
static_assert(sizeof(_NEIGHBOUR_QUERY) == 28);
static_assert(offsetof(_NEIGHBOUR_QUERY, diskHandle) == 8);
static_assert(offsetof(_NEIGHBOUR_QUERY, found) == 16);
static_assert(offsetof(_NEIGHBOUR_QUERY, flags) == 24);
