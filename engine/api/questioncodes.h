// SPDX-License-Identifier: GPL-2.0-or-later
// What the engine asks and tells its host, by name: the questions that go
// through the critical-answer callback (CritAns, installed with action
// setCritAns), the message box's record and style words, and the numbers
// of the message-library texts that several parts of the engine show.
// The numbers are the host interface and never change.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

// Question codes of the critical-answer callback.
enum : uint32_t {
  CRITANS_WARNING = 1,       // block: one u32 of warning bits; 0 answers no
  CRITANS_SHOW_DRIVE = 2,    // block: one u32 drive number; 0 hides the drive
  CRITANS_BREAK = 3,         // block: one 32-bit word 0; nonzero means stop
  CRITANS_BAD_SECTORS = 6,   // no block: bad sectors where data goes; 0 stops
  CRITANS_FAT32_COPY = 7,    // no block: a FAT16 copy needs FAT32; 0 stops it
  CRITANS_NO_SPACE = 34,     // block: one u32 3; the answer is not used
  CRITANS_MFT_COMPACT = 49,  // block: one u32 of the $MFT compaction report
  CRITANS_DEFRAG_NOTICE = 52,
  CRITANS_DEFRAG_REPORT = 53,
  CRITANS_ARCHIVE_EVENT = 8,      // no block; the answer goes back to the container library
  CRITANS_NEXT_PART_PLACE = 256,  // block: _PATH_PARAMS** of the next part; 0 refuses
  CRITANS_CHOOSE_ARCHIVE = 257,   // block: _PATH_PARAMS** of the archive file; 0 cancels
  CRITANS_OPTICAL_WORD = 258,     // block: a copy of the optical event's first word
  CRITANS_BAD_BLOCK = 259,        // block: two u64, the block's first sector and its end
  CRITANS_INSERT_DISC = 269,      // block: _PATH_PARAMS**; -1 abort, 0 choose a file, else retry
  CRITANS_OPTICAL_OBJECT = 270,   // block: a copy of the optical event's object pointer
  CRITANS_CHILD_UNOPENED =
      265,  // block: the file name of a disk archive's child; 0 aborts, else skip it
  CRITANS_QFM_UNREADABLE = 266,     // block: the path text of a file map that failed to load
  CRITANS_QFM_MISSING = 267,        // block: _QFMCritAns
  CRITANS_RESTART_NEEDED = 271,     // block: the restart record of the step that needs it
  CRITANS_MESSAGE_BOX = 273,        // block: MESSAGE_BOX_QUESTION
  CRITANS_ASIS_DISK_DIFFERS = 279,  // block: one u32 0; 0 stops a restore as is
  CRITANS_ASIS_PARTS_DIFFER = 280,  // block: one u32 0; 0 stops a restore as is
  CRITANS_ADAPTATION_REPORT = 283,  // block: the report of the Windows installations adapted
  CRITANS_PATH_SAVE_REQUEST = 284,  // as CRITANS_PATH_REQUEST, for a file to be written
  CRITANS_PATH_REQUEST = 285,       // block: PATH_REQUEST_QUESTION; nonzero: a path was chosen
  CRITANS_DISC_RESTORED = 287,      // block: the u32 result of a restore read from optical discs
  CRITANS_CANNOT_LOCK = 289,        // block: the partition's u64 handle, 0; 1 force, 2 retry
  CRITANS_WIPE_REPORT = 276,        // block: t_WipeResult, after a wipe of the real disks
  CRITANS_RESTART_REPORT = 286,     // answered 0 by default
  // Questions of the host interface that no part of this engine asks; the
  // default answers keep what a host expects of them.
  CRITANS_RESERVED_32 = 32,    // answered 0 by default
  CRITANS_RESERVED_55 = 55,    // never answered by default
  CRITANS_RESERVED_281 = 281,  // answered 0 by default
};

// The record of question CRITANS_MESSAGE_BOX: a text and how to show it.
// It lives in the asker's process and is read only during the call: the
// text stays valid that long. The style word follows the pointer, so it
// lies at 8 on a 64-bit host (4 in older 32-bit hosts): read it through
// this record, never at a fixed offset.
struct MESSAGE_BOX_QUESTION {
  const char* text;
  uint32_t style;
};
static_assert(offsetof(MESSAGE_BOX_QUESTION, style) == sizeof(const char*));

// The record of question CRITANS_RESTART_NEEDED: the action that needs
// a restart, the partition held locked, if any, and the status to answer
// when no restart is possible.
#pragma pack(push, 1)
struct RESTART_NEEDED_QUESTION {
  le::U32 code;
  le::U64 lockedPartition;  // handle-table id; 0: none
  uint8_t letter;
  le::U32 restartPossible;
  le::U32 noRestartValue;
};
#pragma pack(pop)
static_assert(sizeof(RESTART_NEEDED_QUESTION) == 21);
static_assert(offsetof(RESTART_NEEDED_QUESTION, letter) == 12);

// The record of question CRITANS_PATH_REQUEST: the engine proposes a path
// (of a driver, a driver image) and the host answers with the one the user
// chose, in place, or with a partition of the disk model by its numbers.
// The engine reads the answer back bounded to the record and looks the
// partition up in its own model: nothing in the record is an address. The
// 8 bytes at 74 once held an allocator for the answer; the answer needs
// none, and they stay 0 so that the path keeps its place.
#pragma pack(push, 1)
struct PATH_REQUEST_QUESTION {
  le::U32 size;        // sizeof(PATH_REQUEST_QUESTION)
  le::U32 answerKind;  // set by the host: PATH_REQUEST_PARTITION, else a path
  uint8_t hostOnly;    // 0: a partition may be chosen; 1: only a host path
  le::U32 diskNumber;  // answer: the chosen partition's disk
  le::U32 partNumber;  // answer: its number on that disk
  uint8_t primary;     // answer: nonzero for a primary, 0 for a logical
  uint8_t reserved18[56];
  le::U64 unusedAllocator;  // always 0
  uint8_t reserved82[650];
  char path[1025];  // in: the path proposed; out: the path chosen (NUL-terminated)
};
#pragma pack(pop)
static_assert(sizeof(PATH_REQUEST_QUESTION) == 1757);
static_assert(offsetof(PATH_REQUEST_QUESTION, diskNumber) == 9);
static_assert(offsetof(PATH_REQUEST_QUESTION, primary) == 17);
static_assert(offsetof(PATH_REQUEST_QUESTION, unusedAllocator) == 74);
static_assert(offsetof(PATH_REQUEST_QUESTION, path) == 732);
inline constexpr uint32_t PATH_REQUEST_PARTITION = 3;

// Style words of the message box.
enum : uint32_t {
  MESSAGE_BOX_CONFIRM_OVERWRITE = 0x09000000,
  MESSAGE_BOX_ERROR = 0x40000000,
  MESSAGE_BOX_NOTICE = 0x80000000,
  MESSAGE_BOX_YES_NO = 0xC5000000,
  MESSAGE_BOX_PATH_IGNORE_ALL = 0xCC000000,  // answers: 1 give a path, 2 ignore all, else stop
  MESSAGE_BOX_YES_NO_ALL = 0xD8000000,       // answers: 0 no, 2 yes to all, 3 no to all, else yes
  // The bits that choose the buttons; some of them make a box the host may
  // answer by itself (see callbacks::DefaultAnswer).
  MESSAGE_BOX_BUTTONS = 0x3C000000,
};

// Message-library texts shown by more than one part of the engine.
enum : uint32_t {
  MSG_UPDATING_LETTERS = 730,  // "Updating partitions letters in system hive on ..."
  MSG_UPDATING_BCD = 731,      // "Updating Boot Configuration Data in BCD hive on ..."
};

// The record of question CRITANS_QFM_MISSING: no usable file map was found
// for an archive. The host may cancel, point to a map of its own (choice 0
// or 1 with a path), or leave the choice alone to have the map rebuilt by
// reading the archive. Like MESSAGE_BOX_QUESTION it lives in the asker's
// process and is read through this record, never at fixed offsets.
struct _QFMCritAns {
  const char* libraryPath;  // the library copy tried (text, may be empty)
  const char* besidePath;   // the map beside the archive (text)
  const char* archiveName;  // the archive's file name (text)
  int32_t cancel;           // 0 on entry; nonzero cancels the operation
  int32_t choice;           // 2 on entry; 0 or 1: use `path`
  char path[4096];          // the host's map path (NUL-terminated)
};
inline constexpr int32_t QFM_CHOICE_REBUILD = 2;
