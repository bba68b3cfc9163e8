// SPDX-License-Identifier: GPL-2.0-or-later
// What the engine tells its host with the question "an operation on a disk
// was interrupted: continue it or undo it?" (question 4), asked while it
// starts: which disk, and what was interrupted. The host answers 1 to
// continue, 0 to undo what can be undone, anything else to leave the
// record on the disk for a later start. It crosses the engine API: packed
// little-endian fields.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

enum : uint32_t {
  RESTART_QUESTION = 4,
};

// The interrupted operation.
enum : uint32_t {
  RESTART_KIND_MOVE = 0,            // a partition's data was moving
  RESTART_KIND_RESIZE = 1,          // a file system was being resized
  RESTART_KIND_ENTRY = 2,           // a partition's entry was still to be written
  RESTART_KIND_REDISTRIBUTION = 3,  // a redistribution between its steps
  // An archive's restore onto a partition was cut off: the partition is
  // unfinished until the restore is run again, whatever the answer.
  RESTART_KIND_RESTORE = 4,
  RESTART_KIND_ACTION = 0x100,  // an action kept in the first track
};

#pragma pack(push, 1)
struct _RESTART_QUESTION {
  le::U32 size;            // sizeof(_RESTART_QUESTION)
  le::U32 diskNumber;      // the engine's disk number; 0xFFFFFFFF when unknown
  le::U32 kind;            // RESTART_KIND_*
  le::U32 redistribution;  // 1 when the operation is a step of a redistribution
};
#pragma pack(pop)
static_assert(sizeof(_RESTART_QUESTION) == 16);
static_assert(offsetof(_RESTART_QUESTION, diskNumber) == 4 &&
              offsetof(_RESTART_QUESTION, kind) == 8);

// The question about a cut-off restore (RESTART_KIND_RESTORE) goes on past
// the common part, its size saying so: which archive was being restored
// and onto which sectors, so that the host can tell the user what finishes
// it (that restore run again). A host that reads only the common part
// reads it as before.
#pragma pack(push, 1)
struct _RESTART_RESTORE_QUESTION {
  _RESTART_QUESTION common;  // common.size = sizeof(_RESTART_RESTORE_QUESTION)
  le::U64 archiveGuid;       // 0 when the record does not name it
  le::U64 firstSector;       // the target partition; 0 for a whole disk
  le::U64 lastSector;        // inclusive
};
#pragma pack(pop)
static_assert(sizeof(_RESTART_RESTORE_QUESTION) == 40);
static_assert(offsetof(_RESTART_RESTORE_QUESTION, archiveGuid) == 16);
