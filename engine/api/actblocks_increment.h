// SPDX-License-Identifier: GPL-2.0-or-later
// Parameter blocks of the increments: of a disk or partition into another
// object or an image (370) and the incremental backup (375), which share
// one block, and the increment of continuous data protection (371). They
// cross the engine API unchanged: packed little-endian fields, checked
// below by size and by the offsets the engine reads.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/objid.h"
#include "engine/api/stubfileinfo.h"
#include "engine/api/vdlocator.h"
#include "prim/byteorder.h"

// Option word of an increment (_MAKE_INCREMENT_INFO::options).
enum : uint16_t {
  INC_TO_IMAGE = 0x1,  // the target is the image the target record names
  INC_POSITION = 0x2,
  INC_BASE_INDEX = 0x4,
  INC_INDEX = 0x8,
  INC_FILES = 0x10,  // file-level increment
  INC_METHOD_SHIFT = 5,
  INC_METHOD_MASK = 0xF,  // after the shift: 1 volume, 2 files, 3 ite, else metadata
  INC_DEDUP = 0x200,      // into the dedup store; no partition record
  INC_FULL_COPY = 0x400,  // the whole file system, not its difference
};

// Flag word of an increment (_MAKE_INCREMENT_INFO::flags).
enum : uint32_t {
  INC_DATE_SUFFIX = 0x400000,  // on the names of an incremental backup
};

#pragma pack(push, 1)

// Increment (370) and incremental backup (375). The exclude NUL list and
// the writer NUL list follow the fixed part; the target record lies where
// its offset says, and the compare-mask NUL list after the lists (and
// after the target record when the target is an image).
struct _MAKE_INCREMENT_INFO {
  uint8_t head[8];
  ObjID_tag source;  // type 0: no object
  uint8_t unused164[8];
  ObjID_tag target;
  le::U16 options;  // INC_*
  uint8_t unused330[2];
  le::U32 targetRecordOffset;  // of a _VIRTUAL_DRIVE_LOCATOR, from the block's start
  le::U64 position;
  _STUB_FILE_INFO baseIndex;
  _STUB_FILE_INFO index;
  le::U64 baseIndexSignature;  // the base index must hold it; 0: not checked
  le::U64 indexSignature;      // stored in the index; 0: none
  char sourceFolder[1024];
  char targetFolder[1024];
  le::U32 compareMaskLength;
  le::U32 parentGuidLow;  // the archive this increment continues, for the merge list
  le::U32 parentGuidHigh;
  char label[260];
  char password[33];
  uint8_t unused6399[224];
  le::U32 count;  // set by the increment; the incremental backup writes a new index from 2 on
  le::U32 flags;  // INC_DATE_SUFFIX
  le::U32 writerListLength;
  le::U32 excludeListLength;
  // the exclude NUL list, the writer NUL list, ...
};

// Increment of continuous data protection (371). The exclude NUL list
// follows the fixed part; a block holds at least its first byte.
struct _MAKE_CDP_INCREMENT_INFO {
  uint8_t head[8];  // the source partition's handle; 0: named by partId
  ObjID_tag partId;
  char taskName[260];
  le::U32 containerKind;  // 3 VMDK, 4 VHD, 5 HDD, 6 VDI, 8 VHDX
  le::U32 properties;     // the containers' property flags
  uint8_t unused432[24];
  le::U32 adapterKind;     // VMDK: 4 IDE, 8 SCSI, 16 SATA
  le::U32 adapterSubtype;  // VMDK SCSI: 1 BusLogic, 2 LSI Logic
  uint8_t unused464[353];
  _VIRTUAL_DRIVE_LOCATOR target;  // the folder that holds the task's folder
  le::U32 excludeListLength;
  // the exclude NUL list
};
inline constexpr uint32_t kMakeCdpIncrementMinLength = 2677;

#pragma pack(pop)

static_assert(sizeof(_MAKE_INCREMENT_INFO) == 6639);
static_assert(offsetof(_MAKE_INCREMENT_INFO, source) == 8);
static_assert(offsetof(_MAKE_INCREMENT_INFO, target) == 172);
static_assert(offsetof(_MAKE_INCREMENT_INFO, options) == 328);
static_assert(offsetof(_MAKE_INCREMENT_INFO, targetRecordOffset) == 332);
static_assert(offsetof(_MAKE_INCREMENT_INFO, position) == 336);
static_assert(offsetof(_MAKE_INCREMENT_INFO, baseIndex) == 344);
static_assert(offsetof(_MAKE_INCREMENT_INFO, index) == 2187);
static_assert(offsetof(_MAKE_INCREMENT_INFO, baseIndexSignature) == 0xFBE);
static_assert(offsetof(_MAKE_INCREMENT_INFO, indexSignature) == 0xFC6);
static_assert(offsetof(_MAKE_INCREMENT_INFO, sourceFolder) == 4046);
static_assert(offsetof(_MAKE_INCREMENT_INFO, targetFolder) == 5070);
static_assert(offsetof(_MAKE_INCREMENT_INFO, compareMaskLength) == 6094);
static_assert(offsetof(_MAKE_INCREMENT_INFO, parentGuidLow) == 0x17D2);
static_assert(offsetof(_MAKE_INCREMENT_INFO, label) == 6106);
static_assert(offsetof(_MAKE_INCREMENT_INFO, password) == 6366);
static_assert(offsetof(_MAKE_INCREMENT_INFO, count) == 6623);
static_assert(offsetof(_MAKE_INCREMENT_INFO, flags) == 6627);
static_assert(offsetof(_MAKE_INCREMENT_INFO, writerListLength) == 6631);
static_assert(offsetof(_MAKE_INCREMENT_INFO, excludeListLength) == 6635);

static_assert(sizeof(_MAKE_CDP_INCREMENT_INFO) == 2676);
static_assert(sizeof(_MAKE_CDP_INCREMENT_INFO) + 1 == kMakeCdpIncrementMinLength);
static_assert(offsetof(_MAKE_CDP_INCREMENT_INFO, partId) == 8);
static_assert(offsetof(_MAKE_CDP_INCREMENT_INFO, taskName) == 164);
static_assert(offsetof(_MAKE_CDP_INCREMENT_INFO, containerKind) == 424);
static_assert(offsetof(_MAKE_CDP_INCREMENT_INFO, properties) == 428);
static_assert(offsetof(_MAKE_CDP_INCREMENT_INFO, adapterKind) == 456);
static_assert(offsetof(_MAKE_CDP_INCREMENT_INFO, adapterSubtype) == 460);
static_assert(offsetof(_MAKE_CDP_INCREMENT_INFO, target) == 817);
static_assert(offsetof(_MAKE_CDP_INCREMENT_INFO, excludeListLength) == 2672);
