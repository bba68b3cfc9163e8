// SPDX-License-Identifier: GPL-2.0-or-later
// Parameter blocks of the copy and move actions (disk copy, partition copy,
// partition move). They cross the engine API unchanged: packed
// little-endian fields, checked below by size and by the offsets the
// engine reads. Object handles are ids of the engine-wide handle table.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/objid.h"
#include "engine/api/stubfileinfo.h"
#include "prim/byteorder.h"

// Flags of a copy request.
enum : uint32_t {
  COPY_RESIZE = 0x1,  // give the copy the requested size
  COPY_SURFACE_TEST = 0x2,
  COPY_VERIFY = 0x4,
  COPY_ONE_TO_ONE = 0x8,       // all sectors, one to one
  COPY_PLACE_AT_END = 0x10,    // a new partition goes to the end of its free block
  COPY_NO_FREE_SPACES = 0x20,  // a disk copy drops the free blocks between partitions
  COPY_DISK_RAW = 0x40,        // a disk copy goes sector for sector
  COPY_DISK_INCREMENT = 0x80,  // a disk copy is incremental
  COPY_USE_VSS = 0x100,
  COPY_FILES = 0x400,
  COPY_NO_OVERWRITE = 0x800,
  COPY_NO_BOOT_FIX = 0x1000,
  COPY_DISK_IDENTITY = 0x2000,        // a disk copy takes the source's disk identity
  COPY_VOLUME_GUID = 0x4000,          // the copy takes the source's volume GUID too
  COPY_DISK_STYLE_MASK = 0x70000,     // a disk copy's target style: COPY_DISK_STYLE_*
  COPY_DISK_KEEP_LAYOUT = 0x80000,    // a disk copy keeps the source's positions
  COPY_DISK_ADD_EFI_BOOT = 0x100000,  // a disk copy joins the firmware's boot menu
  COPY_OVERWRITE_DYNAMIC = 0x200000,  // may overwrite a partition of a dynamic disk
  COPY_OVERWRITE_BASIC = 0x400000,    // may overwrite a partition of a basic disk
  COPY_TEST_FILE = 0x800000,
  COPY_KEEP_ENCRYPTED = 0x1000000,  // keep the source's BitLocker encryption
  COPY_FILES_OPTION = 0x2000000,    // a file copy option of the copy core
  COPY_NO_LIVE_FS = 0x4000000,      // never fall back to a mounted file system
  COPY_DEDUP = 0x8000000,
  COPY_DEDUP_RESTORE = 0x10000000,  // with COPY_DEDUP: from the dedup store
  COPY_SOURCE_INDEX = 0x20000000,
  COPY_TARGET_INDEX = 0x40000000,
  COPY_WHOLE_VOLUME = 0x80000000,  // every file, no exclusions
};

// The target style of a disk copy (COPY_DISK_STYLE_MASK).
enum : uint32_t {
  COPY_DISK_STYLE_SOURCE = 0x00000,
  COPY_DISK_STYLE_MBR = 0x10000,
  COPY_DISK_STYLE_GPT = 0x20000,
  COPY_DISK_STYLE_TARGET = 0x30000,
};

#pragma pack(push, 1)

// Disk copy (1), copy of the partitioning style (32) and partition copy
// (152). The three inline NUL lists follow the fixed part.
struct _COPY_INFO {
  le::U64 sourceHandle;
  ObjID_tag sourceId;
  le::U64 targetHandle;  // a partition, or a free block of the target disk
  ObjID_tag targetId;
  le::U64 position;  // start sector on the target; 0 = not given
  le::U64 size;      // sectors, with COPY_RESIZE
  le::U32 flags;     // COPY_*
  le::U32 hotMode;
  uint8_t tempLetter;
  uint8_t unused353[8];
  _STUB_FILE_INFO sourceIndex;
  _STUB_FILE_INFO targetIndex;
  le::U64 sourceIndexSignature;
  le::U64 targetIndexSignature;
  _STUB_FILE_INFO copyTestFile;
  _NetCredentials targetCredentials;
  char sourceDirectory[1024];
  char targetDirectory[1024];
  le::U32 fileMasksLength;
  le::U32 excludeWritersLength;
  le::U32 excludeMasksLength;
  // the exclude list, the exclude-writer list, then the file-mask list
};

// Flags of a move request.
enum : uint32_t {
  MOVE_SURFACE_TEST = 0x01,
  MOVE_ALL_SECTORS = 0x02,
  MOVE_RIGHT = 0x04,
  MOVE_LEFT = 0x08,
  MOVE_RESIZE = 0x10,
  MOVE_AUTO_RESIZE_EXTENDED = 0x20,
  // For an extended partition: how its ends may shift.
  MOVE_EXTENDED_START_MIN = 0x40,
  MOVE_EXTENDED_START_MAX = 0x80,
  MOVE_EXTENDED_END_MIN = 0x100,
  MOVE_EXTENDED_END_MAX = 0x200,
};

// Partition move (513) and its dry run (514).
struct _MOVE_PARTITION_INFO {
  le::U16 flags;  // MOVE_*
  le::U16 reserved;
  le::U64 newStart;
  le::U64 newSize;
  le::U64 handle;
  ObjID_tag id;
  // Nonzero keeps a start change smaller than one cylinder that the
  // caller would otherwise drop.
  le::U32 keepSmallShift;
};

// Flags of a copy-disk request (ACT_COPY_DISK_IOSTRUCT).
enum : uint16_t {
  COPYDISK_RESIZE_PROPORTIONALY = 0x1,
  COPYDISK_SURFACE_TEST = 0x2,
  COPYDISK_VERIFY = 0x4,
  COPYDISK_RAW = 0x8,
  COPYDISK_INCREMENT = 0x10,
  COPYDISK_VSS = 0x20,
  COPYDISK_KEEP_LAYOUT = 0x40,  // no alignment, no proportional resize
  COPYDISK_SOURCE_INDEX = 0x100,
  COPYDISK_TARGET_INDEX = 0x200,
  COPYDISK_TEST_FILE = 0x400,  // write the plan's facet file
  COPYDISK_ADD_TO_EFI_MENU = 0x800,
  COPYDISK_NO_BOOT_FIXUPS = 0x1000,
  COPYDISK_DISK_IDENTITY = 0x2000,
  COPYDISK_VOLUME_IDENTITY = 0x4000,
  COPYDISK_PLAIN = 0x8000,
};

// Flags of one partition of a copy-disk request (COPY_PARTITION_INFO).
enum : uint16_t {
  COPYPART_RESIZE = 0x1,
  COPYPART_SURFACE_TEST = 0x2,
  COPYPART_VERIFY = 0x4,
  COPYPART_ONE_TO_ONE = 0x8,
  COPYPART_USE_VSS = 0x10,
  COPYPART_FILES = 0x20,
  COPYPART_ESTIMATE_OPTION = 0x40,
  COPYPART_KEEP_ENCRYPTED = 0x80,
  COPYPART_DEDUP = 0x100,
  COPYPART_DEDUP_RESTORE = 0x200,
};

// One source partition of a copy-disk request, in the order of placing.
struct COPY_PARTITION_INFO {
  le::U64 sourceHandle;
  ObjID_tag sourceId;
  le::U64 createdHandle;     // the copy on the target, filled in by the copy
  le::U64 newSize;           // sectors; 0 = none asked
  le::U64 estimatedMinSize;  // after exclusions, filled in by the estimate
  le::U16 flags;             // COPYPART_*
  uint8_t reserved190[2];
  le::U64 sourceIndexSignature;
  le::U64 targetIndexSignature;
  le::U64 excludeMasks;  // custom-list identifiers
  le::U64 excludeWriters;
  le::U64 fileMasks;
};

// Copy of a disk with a selection of its partitions (30), and the two
// actions that prepare one (31, 34). partitionsNumber entries follow.
struct ACT_COPY_DISK_IOSTRUCT {
  uint8_t unused0[4];
  le::U64 sourceHandle;
  ObjID_tag sourceId;
  le::U64 targetHandle;
  ObjID_tag targetId;
  le::U64 NewStart;  // 0 = the first usable sector; rewritten by the planning
  le::U64 NewSize;   // 0 = up to the last usable sector; rewritten by the planning
  le::U16 flags;     // COPYDISK_*
  uint8_t reserved350[2];
  le::U32 HBOptions;
  char tempDrive;
  uint8_t destinationAlignment;
  le::U32 destinationSectorsPerTrack;
  le::U32 destinationTracksPerCylinder;
  _STUB_FILE_INFO sourceIndex;
  _STUB_FILE_INFO targetIndex;
  uint8_t copyTestPartitionPresent;
  le::U64 copyTestPartitionHandle;
  ObjID_tag copyTestPartitionId;
  char copyTestFile[1678];
  le::U64 diskExcludeMasks;
  le::U64 furtherExcludeMasks;
  le::U64 diskExcludeWriters;
  le::U32 partitionsNumber;
  // COPY_PARTITION_INFO entries[partitionsNumber]
};

// Options of a disk migration (_MIGRATE_DISK_INFO::options).
enum : uint8_t {
  MIGRATE_SURFACE_TEST = 0x01,
  MIGRATE_VERIFY = 0x02,
  MIGRATE_NO_FREE_SPACES = 0x04,  // the copy drops the free blocks between partitions
  MIGRATE_DISK_IDENTITY = 0x08,   // the target takes the source's disk identity
  MIGRATE_USE_VSS = 0x10,
  MIGRATE_HYBRID_MBR = 0x20,  // the migrated disk keeps a hybrid MBR
};

// Migration of a disk onto another that boots from a new EFI system
// partition at its start (26).
struct _MIGRATE_DISK_INFO {
  le::U64 sourceHandle;
  ObjID_tag sourceId;
  le::U64 targetHandle;  // 0 or stale: the identifier names the target
  ObjID_tag targetId;
  le::U64 size;     // sectors of the target for the copy and the EFI partition together
  uint8_t options;  // MIGRATE_*
  uint8_t reserved337[3];
  le::U32 hotMode;  // as the copy request's
  uint8_t tempLetter;
};

#pragma pack(pop)

static_assert(sizeof(_MIGRATE_DISK_INFO) == 345);
static_assert(offsetof(_MIGRATE_DISK_INFO, targetHandle) == 0xA4);
static_assert(offsetof(_MIGRATE_DISK_INFO, size) == 0x148);
static_assert(offsetof(_MIGRATE_DISK_INFO, options) == 0x150);
static_assert(offsetof(_MIGRATE_DISK_INFO, hotMode) == 0x154);
static_assert(offsetof(_MIGRATE_DISK_INFO, tempLetter) == 0x158);

static_assert(sizeof(COPY_PARTITION_INFO) == 232);
static_assert(offsetof(COPY_PARTITION_INFO, createdHandle) == 164);
static_assert(offsetof(COPY_PARTITION_INFO, estimatedMinSize) == 180);
static_assert(offsetof(COPY_PARTITION_INFO, flags) == 188);
static_assert(offsetof(COPY_PARTITION_INFO, fileMasks) == 224);
static_assert(sizeof(ACT_COPY_DISK_IOSTRUCT) == 5923);
static_assert(offsetof(ACT_COPY_DISK_IOSTRUCT, sourceHandle) == 4);
static_assert(offsetof(ACT_COPY_DISK_IOSTRUCT, targetHandle) == 168);
static_assert(offsetof(ACT_COPY_DISK_IOSTRUCT, NewStart) == 332);
static_assert(offsetof(ACT_COPY_DISK_IOSTRUCT, flags) == 348);
static_assert(offsetof(ACT_COPY_DISK_IOSTRUCT, HBOptions) == 352);
static_assert(offsetof(ACT_COPY_DISK_IOSTRUCT, destinationAlignment) == 357);
static_assert(offsetof(ACT_COPY_DISK_IOSTRUCT, destinationTracksPerCylinder) == 362);
static_assert(offsetof(ACT_COPY_DISK_IOSTRUCT, sourceIndex) == 366);
static_assert(offsetof(ACT_COPY_DISK_IOSTRUCT, targetIndex) == 2209);
static_assert(offsetof(ACT_COPY_DISK_IOSTRUCT, copyTestPartitionHandle) == 4053);
static_assert(offsetof(ACT_COPY_DISK_IOSTRUCT, copyTestFile) == 4217);
static_assert(offsetof(ACT_COPY_DISK_IOSTRUCT, diskExcludeMasks) == 5895);
static_assert(offsetof(ACT_COPY_DISK_IOSTRUCT, partitionsNumber) == 5919);

static_assert(sizeof(_COPY_INFO) == 8620);
static_assert(offsetof(_COPY_INFO, sourceId) == 8);
static_assert(offsetof(_COPY_INFO, targetHandle) == 164);
static_assert(offsetof(_COPY_INFO, targetId) == 172);
static_assert(offsetof(_COPY_INFO, position) == 328);
static_assert(offsetof(_COPY_INFO, size) == 336);
static_assert(offsetof(_COPY_INFO, flags) == 344);
static_assert(offsetof(_COPY_INFO, hotMode) == 348);
static_assert(offsetof(_COPY_INFO, sourceIndex) == 361);
static_assert(offsetof(_COPY_INFO, targetIndex) == 2204);
static_assert(offsetof(_COPY_INFO, sourceIndexSignature) == 4047);
static_assert(offsetof(_COPY_INFO, copyTestFile) == 4063);
static_assert(offsetof(_COPY_INFO, targetCredentials) == 5906);
static_assert(offsetof(_COPY_INFO, sourceDirectory) == 6560);
static_assert(offsetof(_COPY_INFO, targetDirectory) == 7584);
static_assert(offsetof(_COPY_INFO, fileMasksLength) == 8608);
static_assert(offsetof(_COPY_INFO, excludeMasksLength) == 8616);

static_assert(sizeof(_MOVE_PARTITION_INFO) == 188);
static_assert(offsetof(_MOVE_PARTITION_INFO, newStart) == 4);
static_assert(offsetof(_MOVE_PARTITION_INFO, newSize) == 12);
static_assert(offsetof(_MOVE_PARTITION_INFO, handle) == 20);
static_assert(offsetof(_MOVE_PARTITION_INFO, id) == 28);
static_assert(offsetof(_MOVE_PARTITION_INFO, keepSmallShift) == 0xB8);

#pragma pack(push, 1)
// The copy of a partition's files into a zip archive (147). Texts are
// UTF-8 and zero-terminated; list identifiers name custom lists (0: none).
struct _COPY_PARTITION_TO_ZIP_INFO {
  le::U64 sourceHandle;
  ObjID_tag sourceId;
  _STUB_FILE_INFO archive;  // where the archive file goes
  char archiveText[256];    // the archive's comment; empty: none
  uint8_t unused2263;
  uint8_t level;             // 0 stores, 1 to 9; more: the best
  char sourceFolder[1024];   // empty or "/": the whole partition
  char archiveFolder[1024];  // empty or "/": the archive's root
  le::U64 fileMasksList;     // what to copy (only what it names)
  le::U64 excludesList;      // what to leave out
  le::U64 excludesList2;     // more of it, read with the first
};
#pragma pack(pop)
static_assert(sizeof(_COPY_PARTITION_TO_ZIP_INFO) == 4337);
static_assert(offsetof(_COPY_PARTITION_TO_ZIP_INFO, archive) == 0xA4);
static_assert(offsetof(_COPY_PARTITION_TO_ZIP_INFO, archive.path) == 0x149);
static_assert(offsetof(_COPY_PARTITION_TO_ZIP_INFO, archiveText) == 0x7D7);
static_assert(offsetof(_COPY_PARTITION_TO_ZIP_INFO, level) == 0x8D8);
static_assert(offsetof(_COPY_PARTITION_TO_ZIP_INFO, sourceFolder) == 0x8D9);
static_assert(offsetof(_COPY_PARTITION_TO_ZIP_INFO, archiveFolder) == 0xCD9);
static_assert(offsetof(_COPY_PARTITION_TO_ZIP_INFO, fileMasksList) == 0x10D9);
static_assert(offsetof(_COPY_PARTITION_TO_ZIP_INFO, excludesList) == 0x10E1);
static_assert(offsetof(_COPY_PARTITION_TO_ZIP_INFO, excludesList2) == 0x10E9);

#pragma pack(push, 1)
// The replay of a recorded disk-copy plan (28): the input and the output
// facet files.
struct _COPY_FACET_TEST_INFO {
  _STUB_FILE_INFO input;
  _STUB_FILE_INFO output;
};

// The smallest and largest target of a selective disk copy (31): the
// answer, then the request it is asked for.
struct _COPY_SIZE_LIMITS_INFO {
  le::U64 smallest;  // out: sectors
  le::U64 largest;   // out: sectors
  ACT_COPY_DISK_IOSTRUCT request;
  // COPY_PARTITION_INFO entries[request.partitionsNumber] follow
};
#pragma pack(pop)
static_assert(sizeof(_COPY_FACET_TEST_INFO) == 3686);
static_assert(offsetof(_COPY_FACET_TEST_INFO, output) == 1843);
static_assert(sizeof(_COPY_SIZE_LIMITS_INFO) + sizeof(COPY_PARTITION_INFO) == 6171);
static_assert(offsetof(_COPY_SIZE_LIMITS_INFO, request) == 16);
