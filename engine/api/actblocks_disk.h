// SPDX-License-Identifier: GPL-2.0-or-later
// Parameter blocks of the disk-wide actions: dynamic-to-basic conversion,
// the two wipes and the removal of the hidden backup partition. They cross
// the engine API unchanged: packed little-endian fields, checked below.
// Object handles are ids of the engine-wide handle table.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/objid.h"
#include "prim/byteorder.h"

#pragma pack(push, 1)

// Dynamic disk to basic MBR disk (303). The identifier does not follow the
// handle directly here.
struct _DYNAMIC_TO_BASIC_INFO {
  le::U64 handle;
  uint8_t primaryCount;
  uint8_t unused9[7];
  ObjID_tag id;
};

// A disk's partitioning style and kind: read (24) and changed (25).
struct _DISK_LAYOUT {
  le::U64 handle;  // 0: find the disk by the identifier
  ObjID_tag id;
  uint8_t gpt;   // 1: GUID partition table without a kept MBR
  uint8_t kind;  // 0 basic, 1 dynamic, 2 LVM
};

// Check of the two tables of a hybrid disk, and their repair (36).
struct _DISK_LAYOUT_CHECK {
  le::U64 handle;
  ObjID_tag id;
  le::U32 repair;  // nonzero: repair what the check finds
};

// Flags byte of a custom wipe.
enum : uint8_t {
  WIPEP_WHOLE = 0x01,  // every sector; clear: free space only
  WIPEP_VERIFY = 0x02,
  WIPEP_SSD_TRIM = 0x10,
};

// Custom wipe (269) of a disk, partition or volume.
struct _WIPEPARAMS {
  le::U64 handle;
  ObjID_tag id;
  le::U32 groupPasses;
  uint8_t setCount;
  uint8_t patterns[4];
  uint8_t passes[4];
  uint8_t verify;
  uint8_t flags;  // WIPEP_*
  le::U32 writeReport;
  char systemId[20];
};

// Standard wipe (542) and its estimate.
struct _WIPE_PARAMETERS {
  le::U64 handle;
  ObjID_tag id;
  le::U32 method;
  uint8_t verification;  // per cent
  uint8_t unused169;
  le::U32 wholeDisk;  // non-zero: every sector; zero: free space only
  uint8_t unused174[4];
  le::U32 tableOnly;
  le::U32 ssdTrim;
  le::U32 writeReport;
  char systemId[20];
};

// The table of standard wipe methods (530): the head, then one row per
// method when the block holds them all (`size` says how many bytes that
// takes; a block of the head alone learns the count). The texts are the
// numbers of the host's messages: nothing in the block is an address.
struct _WIPE_METHODS {
  le::U32 size;   // out: bytes of a block that holds the head and every row
  le::U32 count;  // out: the rows
  // _WIPE_METHOD rows[count] follow
};
struct _WIPE_METHOD {
  le::U32 method;  // the number a standard wipe (542) names
  le::U32 nameMessage;
  le::U32 descriptionMessage;
  uint8_t verifiedPasses;
  uint8_t passes;
};

// The estimate of a wipe's duration (531). The object is named by its
// handle (an id of the engine's handle table, whose high half is always
// 0); the wipe follows as a standard wipe would be given it, its own
// handle and identifier not read.
struct _WIPE_ESTIMATE {
  le::U32 handle;
  le::I64 seconds;  // out
  _WIPE_PARAMETERS wipe;
};

// Regions of a disk that were trimmed (525): the header, then `count`
// regions of _DISK_EXTENT.
struct _DISK_EXTENTS_INFO {
  le::U64 handle;
  ObjID_tag id;
  le::U32 count;
};
struct _DISK_EXTENT {
  le::U64 first;
  le::U64 count;
};

// The report of a wipe on the real disks, handed to the host with
// question 276.
struct t_WipeResult {
  le::U32 isPartition;
  le::U32 wholeObject;
  le::U32 diskNumber;
  le::U32 partNumber;
  le::U32 isExtended;
  le::U32 isLogical;
  le::U64 firstSector;
  le::U64 sectorCount;
  le::U32 mbrSignature;
  le::U64 diskBytes;
  char serial[20];
  char model[40];
  le::U32 kind;  // 269: 2 trim, 1 patterns; 542: 2 trim, 0 numbered method
  le::U32 groupPasses;
  uint8_t setCount;
  uint8_t patterns[4];
  uint8_t passes[4];
  le::U32 methodEntry;  // 542: the method's row in the table of 530, counted from 1; 0 for none
  le::U16 verify;
  le::U64 started;
  le::U64 ended;
  le::U32 badBlockMaps;
  le::U32 result;
};

// Removal of the hidden backup partition (334): one word.
struct _DELETE_BK_INFO {
  le::U32 autoresize;  // non-zero: the freed space goes to the neighbours
};

#pragma pack(pop)

static_assert(sizeof(_DYNAMIC_TO_BASIC_INFO) == 172);
static_assert(offsetof(_DYNAMIC_TO_BASIC_INFO, primaryCount) == 8);
static_assert(offsetof(_DYNAMIC_TO_BASIC_INFO, id) == 16);

static_assert(sizeof(_DISK_LAYOUT) == 166);
static_assert(offsetof(_DISK_LAYOUT, gpt) == 164);
static_assert(sizeof(_DISK_LAYOUT_CHECK) == 168);
static_assert(offsetof(_DISK_LAYOUT_CHECK, repair) == 164);
static_assert(sizeof(_WIPEPARAMS) == 203);
static_assert(offsetof(_WIPEPARAMS, groupPasses) == 164);
static_assert(offsetof(_WIPEPARAMS, setCount) == 168);
static_assert(offsetof(_WIPEPARAMS, patterns) == 169);
static_assert(offsetof(_WIPEPARAMS, passes) == 173);
static_assert(offsetof(_WIPEPARAMS, flags) == 0xB2);
static_assert(offsetof(_WIPEPARAMS, writeReport) == 0xB3);
static_assert(offsetof(_WIPEPARAMS, systemId) == 0xB7);

static_assert(sizeof(_WIPE_PARAMETERS) == 210);
static_assert(offsetof(_WIPE_PARAMETERS, method) == 0xA4);
static_assert(offsetof(_WIPE_PARAMETERS, verification) == 0xA8);
static_assert(offsetof(_WIPE_PARAMETERS, wholeDisk) == 0xAA);
static_assert(offsetof(_WIPE_PARAMETERS, tableOnly) == 0xB2);
static_assert(offsetof(_WIPE_PARAMETERS, ssdTrim) == 0xB6);
static_assert(offsetof(_WIPE_PARAMETERS, writeReport) == 0xBA);
static_assert(offsetof(_WIPE_PARAMETERS, systemId) == 0xBE);

static_assert(sizeof(_WIPE_METHODS) == 8);
static_assert(sizeof(_WIPE_METHOD) == 14);
static_assert(offsetof(_WIPE_METHOD, verifiedPasses) == 12);
static_assert(sizeof(_WIPE_ESTIMATE) == 222);
static_assert(offsetof(_WIPE_ESTIMATE, seconds) == 4);
static_assert(offsetof(_WIPE_ESTIMATE, wipe) == 12);

static_assert(sizeof(_DELETE_BK_INFO) == 4);
static_assert(sizeof(_DISK_EXTENTS_INFO) == 168);
static_assert(offsetof(_DISK_EXTENTS_INFO, count) == 164);
static_assert(sizeof(_DISK_EXTENT) == 16);
static_assert(sizeof(t_WipeResult) == 159);
static_assert(offsetof(t_WipeResult, mbrSignature) == 40);
static_assert(offsetof(t_WipeResult, serial) == 52);
static_assert(offsetof(t_WipeResult, kind) == 112);
static_assert(offsetof(t_WipeResult, methodEntry) == 129);
static_assert(offsetof(t_WipeResult, started) == 135);
static_assert(offsetof(t_WipeResult, result) == 155);

#pragma pack(push, 1)
// A disk named by handle and identifier, an item of a list.
struct _DISK_REFERENCE {
  le::U64 handle;
  ObjID_tag id;
};

// The import of foreign dynamic-disk groups (35): the count, then that
// many disks.
struct _LDM_IMPORT_INFO {
  le::U32 count;
  // _DISK_REFERENCE disks[count] follow
};
#pragma pack(pop)
static_assert(sizeof(_DISK_REFERENCE) == 164);
static_assert(sizeof(_LDM_IMPORT_INFO) == 4);
