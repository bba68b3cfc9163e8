// SPDX-License-Identifier: GPL-2.0-or-later
// Parameter blocks of the backup and restore actions: the archive backup
// (274) and restore (272), and the backups into virtual disk containers,
// their increments and restores (833 to 839). They cross the engine API
// unchanged: packed little-endian fields, checked below by size and by the
// offsets the engine reads. Object handles are ids of the engine-wide
// handle table. Password fields are only ever tested for emptiness.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/objid.h"
#include "engine/api/stubfileinfo.h"
#include "engine/api/vdbasicinfo.h"
#include "prim/byteorder.h"
#include "prim/guid.h"

// Flags of an archive backup (_BACKUP_INFO::flags).
enum : uint32_t {
  BACKUP_ONE_TO_ONE = 0x40,
  BACKUP_BURN = 0x200,  // to optical discs through the burner field
  BACKUP_AUTO_NAMES = 0x400,
  BACKUP_MBR = 0x800,  // the master boot record only
  BACKUP_FIRST_TRACK = 0x1000,
  BACKUP_LAYOUT = 0x2000,  // the partition layout only
  BACKUP_INCREMENTAL = 0x10000,
  BACKUP_NULL_TARGET = 0x80000,
  BACKUP_NO_SIGNATURE = 0x100000,
  BACKUP_NO_TEMP_FILES = 0x200000,
  BACKUP_DATE_SUFFIX = 0x400000,
  BACKUP_NO_LIBRARY_FILES = 0x1000000,
  BACKUP_REPLACE = 0x4000000,
};

// Options byte of an archive backup (_BACKUP_INFO::options).
enum : uint8_t {
  BACKUP_OPT_BURN_ENTIRE_DISC = 0x1,
  BACKUP_OPT_VSS = 0x2,
  BACKUP_OPT_INDEX_FILE = 0x8,
};

// How an archive's size is predicted (_BACKUP_INFO::predictType). Any other
// value is a trial backup into a null archive with no limit on the sampled
// runs; 0 lets the source choose.
enum : uint8_t {
  PREDICT_USED_SIZE = 1,      // the used size as it stands
  PREDICT_FIXED_RATIO = 2,    // the used size times the level's usual ratio
  PREDICT_SAMPLED_TRIAL = 3,  // a trial backup of a few sampled runs
};

// Burn speeds (_BACKUP_INFO::burnSpeed); any other value is the default.
enum : uint32_t {
  BURN_SPEED_FAST = 0,
  BURN_SPEED_NORMAL = 1,
  BURN_SPEED_SAFE = 2,
};

// Flag byte of a backup into virtual containers (833).
enum : uint8_t {
  VDB_RAW_MASK = 0x3,  // VD_RAW_*
  VDB_DATE_SUFFIX = 0x4,
  VDB_PIN = 0x8,
  VDB_METADATA_ONLY = 0x10,
};

// Raw-data policy of the virtual-container backups and restores.
enum : uint8_t {
  VD_RAW_ASK = 0,
  VD_RAW_PROCESS = 1,
  VD_RAW_SKIP = 2,
};

// Flag byte of the Hyper-V (836) and system-state (839) backups.
enum : uint8_t {
  VDB_HV_USE_ITE = 0x1,        // 836
  VDB_VSS_SYSTEM_STATE = 0x1,  // 839
  VDB_HV_DATE_SUFFIX = 0x2,
  VDB_HV_PIN = 0x4,
};

// Difference byte of the increments (834, 837).
enum : uint8_t {
  VDI_METHOD_MASK = 0x7,  // VD_DIFF_*; bit 0x4 set is not a method
  VDI_PIN = 0x8,
};

enum : uint8_t {
  VD_DIFF_METADATA = 0,
  VD_DIFF_VOLUME = 1,
  VD_DIFF_FILES = 2,
  VD_DIFF_ITE = 3,
};

// Container kinds: VD_CONTAINER_* of engine/api/vdbasicinfo.h (QVHD is the
// one whose split size and compression count).

// Flag byte of an item to back up (_BACKUP_TO_VIRTUAL_DRIVES_ITEM::flags)
// and of an archive item (_VIRTUAL_DRIVES_ARCHIVE_ITEM::flags).
enum : uint8_t {
  VD_ITEM_EXCLUDED = 0x1,
  VD_ITEM_FILE_LEVEL = 0x2,
  VD_ITEM_NO_OVERWRITE = 0x4,
  VD_ITEM_SIZE_GIVEN = 0x8,
};

// Flags of an archive restore (_RESTORE_INFO::flags, the low 16 bits).
enum : uint32_t {
  RESTORE_NEVER_IN_PLACE = 0x1,  // a disk archive: spread the partitions over the disk
  RESTORE_RESIZE = 0x4,          // copy file by file
  RESTORE_EJECT = 0x8,           // eject the archive's disc after a real restore
  RESTORE_AS_IS = 0x20,          // to the place the archive was taken from
  RESTORE_STRICT = 0x40,         // a question of the planning is an error
  RESTORE_ADAPT_WINDOWS = 0x80,
  RESTORE_OLD_EXCLUDES = 0x100,
};

// Restore modes (_RESTORE_FROM_VIRTUAL_DRIVES_INFO::mode).
enum : uint8_t {
  VD_RESTORE_DISKS = 1,
  VD_RESTORE_AS_IS = 2,
  VD_RESTORE_PARTITION = 3,
};

#pragma pack(push, 1)

// Archive backup (274). The archive file path follows the fixed part, and a
// variable area (exclude masks, writers, base archive path, description)
// follows the path; the offsets below count from the block's start.
struct _BACKUP_INFO {
  le::U32 length;            // of the whole block
  le::U64 sourceHandle;      // disk or partition
  le::U64 targetPartHandle;  // the partition that receives the archive file
  le::U64 baseHandle;        // base archive of an incremental backup
  le::U32 flags;             // BACKUP_*
  uint8_t options;           // BACKUP_OPT_*
  uint8_t unused33[3];
  le::U32 compression;  // 0 to 10
  uint8_t priority;
  le::U32 splitSize;  // MiB; 0xFFFFFFFF none
  char password[257];
  _NetCredentials credentials;
  char label[128];
  le::U32 burner;     // drive code of the disc burner
  le::U32 burnSpeed;  // BURN_SPEED_*
  le::U32 burnerId;
  le::U32 bootDiscMode;
  char bootImage[256];
  char isoFolder[256];
  le::U32 maxDiscSize;
  le::U32 discReserve;
  le::U32 partCount;
  le::U32 hotOptions;
  uint8_t tempLetter;
  uint8_t predictType;
  le::U64 archiveSize;
  ObjID_tag sourceId;
  ObjID_tag targetPartId;
  ObjID_tag basePartId;
  le::U32 excludeOffset;
  le::U32 excludeLength;
  le::U32 writersOffset;
  le::U32 writersLength;
  le::U32 baseArchiveOffset;  // of the base archive path, 0 for none
  le::U32 trailerOffset;
  _STUB_FILE_INFO indexFile;
  // the archive file path, NUL-terminated, then the variable area
};

// Archive restore (272). The archive reference record (imgref_) follows the
// fixed part; its first u16 is its own length.
struct _RESTORE_INFO {
  le::U32 length;
  le::U64 targetHandle;    // disk or partition, or 0
  le::U64 restoredHandle;  // out
  le::U64 archiveHandle;   // or 0: the archive is found by its reference
  le::U32 area;
  le::U32 flags;
  le::U64 start;  // sectors, 0 for none
  le::U64 size;   // sectors, 0 for none
  ObjID_tag targetId;
  char password[257];
  _NetCredentials credentials;
  // the archive reference record
};

// The part shared by the backups into virtual containers (833, 836, 839):
// the options and the container to make.
struct _VD_BACKUP_TARGET {
  uint8_t flags;  // VDB_* (833), VDB_HV_* (836, 839)
  uint8_t unused1[3];
  uint8_t priority;
  _STUB_FILE_INFO folder;  // the target folder
  char name[80];
  char label[512];
  le::U32 containerKind;  // VD_CONTAINER_*; 0 none given
  le::U32 properties;     // of the containers, recorded in the archive
  uint8_t unused2448[24];
  le::U32 adapterKind;
  le::U32 adapterSubtype;
  uint8_t unused2480[64];
  le::U64 maxFileSize;  // bytes; all bits set: no limit
  uint8_t unused2552[8];
  le::U32 qvhdValue;  // recorded in the archive only
  le::U32 compression;
  uint8_t unused2568[4];
  le::U32 cipherKind;
  char password[257];  // NUL-terminated; empty: no encryption
};

// An object to back up (833).
struct _BACKUP_TO_VIRTUAL_DRIVES_ITEM {
  le::U64 handle;
  ObjID_tag id;
  uint8_t flags;  // VD_ITEM_EXCLUDED, VD_ITEM_FILE_LEVEL
  uint8_t unused165[3];
  le::U64 excludeListId;
  le::U64 writerListId;
  le::U64 fileMaskListId;
};

// Backup of disks or partitions into virtual containers (833); the items
// follow the fixed part.
struct _BACKUP_TO_VIRTUAL_DRIVES_INFO {
  _VD_BACKUP_TARGET target;
  le::U64 excludeListId;
  le::U64 writerListId;
  le::U32 itemCount;
  // itemCount _BACKUP_TO_VIRTUAL_DRIVES_ITEM records
};

// Backup of a Hyper-V machine (836).
struct _BACKUP_HV_TO_VIRTUAL_DRIVES_INFO {
  _VD_BACKUP_TARGET target;
  GUID machineGuid;
  le::U32 pathsNotStored;  // nonzero: the disk paths are not stored with the action
};

// Backup of the system state (839).
struct _BACKUP_VSS_TO_VIRTUAL_DRIVES_INFO {
  _VD_BACKUP_TARGET target;
  le::U64 writerListId;  // the custom list of the file masks to include
  le::U32 masksInline;   // nonzero: the masks follow the block instead
  // the inline masks: NUL-terminated texts ended by an empty one
};

// An item of a container archive by its place in the archive: disks and
// partitions counted from 0 among the records that belong to it.
struct _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR {
  le::U32 diskIndex;
  le::U32 partIndex;  // all bits set: the whole disk
};

// An item of a container archive, named by its numbers (834, 835).
struct _VIRTUAL_DRIVES_ARCHIVE_ITEM {
  le::U32 diskNumber;
  le::U32 partNumber;  // all bits set: the whole disk
  uint8_t flags;       // VD_ITEM_*
  uint8_t unused9[3];
  le::U64 excludeListId;
  le::U64 writerListId;
  le::U64 fileMaskListId;
  le::U64 size;  // sectors, with VD_ITEM_SIZE_GIVEN
};

// The part shared by the increments (834, 837): the archive that the
// increment extends and the options of the new one.
struct _VD_INCREMENT_BASE {
  uint8_t selector[8];   // the archive as the caller selected it
  _STUB_FILE_INFO base;  // the base archive's file
  char password[33];
  uint8_t unused1884[224];
  uint8_t diff;  // VDI_*
  uint8_t unused2109[3];
  uint8_t priority;
  char name[80];
  char label[512];
};

// Increment of a container backup of disks or partitions (834); the items
// follow the fixed part.
struct _BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO {
  _VD_INCREMENT_BASE base;
  le::U64 excludeListId;
  le::U64 writerListId;
  le::U32 itemCount;  // 0: all items
  // itemCount _VIRTUAL_DRIVES_ARCHIVE_ITEM records
};

// Increment of a Hyper-V machine backup (837).
struct _BACKUP_HV_INCREMENT_TO_VIRTUAL_DRIVES_INFO {
  _VD_INCREMENT_BASE base;
  le::U32 pathsNotStored;  // nonzero: the disk paths are not stored with the action
};

// Restore from a container archive (835): the items, then the targets.
struct _RESTORE_FROM_VIRTUAL_DRIVES_INFO {
  uint8_t selector[8];
  _STUB_FILE_INFO archive;
  char password[33];
  uint8_t unused1884[224];
  uint8_t raw;  // bits 0 and 1: VD_RAW_*
  uint8_t unused2109[3];
  uint8_t mode;  // VD_RESTORE_*
  uint8_t priority;
  le::U32 targetCount;
  le::U32 changedDisks;  // out (850): the archive disks the items touch
  // In (a planned 835): the capacity in entries of the changed-partitions
  // array after the targets; out (835, 851): the partitions changed.
  le::U32 changedParts;
  le::U32 itemCount;
  // itemCount _VIRTUAL_DRIVES_ARCHIVE_ITEM records, then the
  // _RESTORE_FROM_VIRTUAL_DRIVES_TARGET records
};

struct _RESTORE_FROM_VIRTUAL_DRIVES_TARGET {
  le::U64 handle;
  ObjID_tag id;
  uint8_t flags;  // bit 0 a size is given, bit 1 no free spaces
  uint8_t unused165[3];
  le::U64 position;
  le::U64 size;
  _NetCredentials credentials;
  char folder[1024];
};

// Restore of a Hyper-V machine from a container archive (838).
struct _RESTORE_HV_FROM_VIRTUAL_DRIVES_INFO {
  uint8_t selector[8];
  _STUB_FILE_INFO archive;
  char password[33];
  uint8_t unused1884[224];
  uint8_t priority;
  char vmName[260];
  char vmPath[1024];
};

// Merge of archives into one (281). The NUL list of the archive paths
// follows the fixed part, ended by an empty text.
struct _MERGE_ARCHIVES_INFO {
  le::U32 length;
  le::U32 count;       // one more than the number of archives merged
  le::U64 partHandle;  // the partition that holds the archives, or 0
  ObjID_tag partId;    // the partition that holds the archives; type 0: host paths
  le::U32 increment;   // nonzero: the result is an increment
  le::U32 dateSuffix;  // nonzero: the archive names carry the date suffix
  le::U32 onDiscs;     // nonzero: the archives are on optical discs (no index file)
  char password[257];
  _NetCredentials credentials;
  char label[128];
  // the NUL list of the archive paths
};

#pragma pack(pop)

static_assert(sizeof(_MERGE_ARCHIVES_INFO) == 1223);
static_assert(offsetof(_MERGE_ARCHIVES_INFO, count) == 4);
static_assert(offsetof(_MERGE_ARCHIVES_INFO, partHandle) == 8);
static_assert(offsetof(_MERGE_ARCHIVES_INFO, partId) == 16);
static_assert(offsetof(_MERGE_ARCHIVES_INFO, increment) == 172);
static_assert(offsetof(_MERGE_ARCHIVES_INFO, dateSuffix) == 176);
static_assert(offsetof(_MERGE_ARCHIVES_INFO, onDiscs) == 180);
static_assert(offsetof(_MERGE_ARCHIVES_INFO, password) == 184);
static_assert(offsetof(_MERGE_ARCHIVES_INFO, credentials) == 441);
static_assert(offsetof(_MERGE_ARCHIVES_INFO, label) == 1095);

static_assert(sizeof(_BACKUP_INFO) == 3973);
static_assert(offsetof(_BACKUP_INFO, sourceHandle) == 4);
static_assert(offsetof(_BACKUP_INFO, targetPartHandle) == 12);
static_assert(offsetof(_BACKUP_INFO, baseHandle) == 20);
static_assert(offsetof(_BACKUP_INFO, flags) == 28);
static_assert(offsetof(_BACKUP_INFO, options) == 32);
static_assert(offsetof(_BACKUP_INFO, compression) == 36);
static_assert(offsetof(_BACKUP_INFO, priority) == 40);
static_assert(offsetof(_BACKUP_INFO, splitSize) == 41);
static_assert(offsetof(_BACKUP_INFO, password) == 45);
static_assert(offsetof(_BACKUP_INFO, credentials) == 302);
static_assert(offsetof(_BACKUP_INFO, label) == 956);
static_assert(offsetof(_BACKUP_INFO, burner) == 1084);
static_assert(offsetof(_BACKUP_INFO, burnSpeed) == 1088);
static_assert(offsetof(_BACKUP_INFO, isoFolder) == 1356);
static_assert(offsetof(_BACKUP_INFO, hotOptions) == 1624);
static_assert(offsetof(_BACKUP_INFO, predictType) == 1629);
static_assert(offsetof(_BACKUP_INFO, archiveSize) == 1630);
static_assert(offsetof(_BACKUP_INFO, sourceId) == 1638);
static_assert(offsetof(_BACKUP_INFO, targetPartId) == 1794);
static_assert(offsetof(_BACKUP_INFO, basePartId) == 1950);
static_assert(offsetof(_BACKUP_INFO, excludeOffset) == 2106);
static_assert(offsetof(_BACKUP_INFO, writersOffset) == 2114);
static_assert(offsetof(_BACKUP_INFO, baseArchiveOffset) == 2122);
static_assert(offsetof(_BACKUP_INFO, trailerOffset) == 2126);
static_assert(offsetof(_BACKUP_INFO, indexFile) == 2130);

static_assert(sizeof(_RESTORE_INFO) == 1119);
static_assert(offsetof(_RESTORE_INFO, targetHandle) == 4);
static_assert(offsetof(_RESTORE_INFO, archiveHandle) == 20);
static_assert(offsetof(_RESTORE_INFO, flags) == 32);
static_assert(offsetof(_RESTORE_INFO, start) == 36);
static_assert(offsetof(_RESTORE_INFO, size) == 44);
static_assert(offsetof(_RESTORE_INFO, targetId) == 52);
static_assert(offsetof(_RESTORE_INFO, password) == 208);
static_assert(offsetof(_RESTORE_INFO, credentials) == 465);

static_assert(sizeof(_VD_BACKUP_TARGET) == 2833);
static_assert(offsetof(_VD_BACKUP_TARGET, priority) == 4);
static_assert(offsetof(_VD_BACKUP_TARGET, folder) == 5);
static_assert(offsetof(_VD_BACKUP_TARGET, folder) + offsetof(_STUB_FILE_INFO, partHandle) == 6);
static_assert(offsetof(_VD_BACKUP_TARGET, folder) + offsetof(_STUB_FILE_INFO, partId) == 14);
static_assert(offsetof(_VD_BACKUP_TARGET, folder) + offsetof(_STUB_FILE_INFO, path) == 170);
static_assert(offsetof(_VD_BACKUP_TARGET, folder) + offsetof(_STUB_FILE_INFO, credentials) == 1194);
static_assert(offsetof(_VD_BACKUP_TARGET, name) == 1848);
static_assert(offsetof(_VD_BACKUP_TARGET, label) == 1928);
static_assert(offsetof(_VD_BACKUP_TARGET, containerKind) == 2440);
static_assert(offsetof(_VD_BACKUP_TARGET, properties) == 2444);
static_assert(offsetof(_VD_BACKUP_TARGET, adapterKind) == 2472);
static_assert(offsetof(_VD_BACKUP_TARGET, adapterSubtype) == 2476);
static_assert(offsetof(_VD_BACKUP_TARGET, maxFileSize) == 2544);
static_assert(offsetof(_VD_BACKUP_TARGET, qvhdValue) == 2560);
static_assert(offsetof(_VD_BACKUP_TARGET, compression) == 2564);
static_assert(offsetof(_VD_BACKUP_TARGET, cipherKind) == 2572);
static_assert(offsetof(_VD_BACKUP_TARGET, password) == 2576);

static_assert(sizeof(_BACKUP_TO_VIRTUAL_DRIVES_ITEM) == 192);
static_assert(offsetof(_BACKUP_TO_VIRTUAL_DRIVES_ITEM, id) == 8);
static_assert(offsetof(_BACKUP_TO_VIRTUAL_DRIVES_ITEM, flags) == 164);
static_assert(offsetof(_BACKUP_TO_VIRTUAL_DRIVES_ITEM, excludeListId) == 168);
static_assert(offsetof(_BACKUP_TO_VIRTUAL_DRIVES_ITEM, writerListId) == 176);
static_assert(offsetof(_BACKUP_TO_VIRTUAL_DRIVES_ITEM, fileMaskListId) == 184);

static_assert(sizeof(_BACKUP_TO_VIRTUAL_DRIVES_INFO) == 2853);
static_assert(offsetof(_BACKUP_TO_VIRTUAL_DRIVES_INFO, excludeListId) == 2833);
static_assert(offsetof(_BACKUP_TO_VIRTUAL_DRIVES_INFO, writerListId) == 2841);
static_assert(offsetof(_BACKUP_TO_VIRTUAL_DRIVES_INFO, itemCount) == 2849);
static_assert(offsetof(_BACKUP_HV_TO_VIRTUAL_DRIVES_INFO, machineGuid) == 2833);
static_assert(offsetof(_BACKUP_HV_TO_VIRTUAL_DRIVES_INFO, pathsNotStored) == 2849);
static_assert(sizeof(_BACKUP_HV_TO_VIRTUAL_DRIVES_INFO) == 2853);
static_assert(offsetof(_BACKUP_VSS_TO_VIRTUAL_DRIVES_INFO, writerListId) == 2833);
static_assert(offsetof(_BACKUP_VSS_TO_VIRTUAL_DRIVES_INFO, masksInline) == 2841);
static_assert(sizeof(_BACKUP_VSS_TO_VIRTUAL_DRIVES_INFO) == 2845);

static_assert(sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR) == 8);
static_assert(sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM) == 44);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_ITEM, flags) == 8);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_ITEM, excludeListId) == 12);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_ITEM, size) == 36);

static_assert(sizeof(_VD_INCREMENT_BASE) == 2705);
static_assert(offsetof(_VD_INCREMENT_BASE, base) == 8);
static_assert(offsetof(_VD_INCREMENT_BASE, base) + offsetof(_STUB_FILE_INFO, path) == 173);
static_assert(offsetof(_VD_INCREMENT_BASE, base) + offsetof(_STUB_FILE_INFO, credentials) == 1197);
static_assert(offsetof(_VD_INCREMENT_BASE, password) == 1851);
static_assert(offsetof(_VD_INCREMENT_BASE, diff) == 2108);
static_assert(offsetof(_VD_INCREMENT_BASE, priority) == 2112);
static_assert(offsetof(_VD_INCREMENT_BASE, name) == 2113);
static_assert(offsetof(_VD_INCREMENT_BASE, label) == 2193);
static_assert(sizeof(_BACKUP_HV_INCREMENT_TO_VIRTUAL_DRIVES_INFO) == 2709);
static_assert(offsetof(_BACKUP_HV_INCREMENT_TO_VIRTUAL_DRIVES_INFO, pathsNotStored) == 2705);
static_assert(sizeof(_BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO) == 2725);
static_assert(offsetof(_BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO, excludeListId) == 2705);
static_assert(offsetof(_BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO, writerListId) == 2713);
static_assert(offsetof(_BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO, itemCount) == 2721);

static_assert(sizeof(_RESTORE_FROM_VIRTUAL_DRIVES_INFO) == 2130);
static_assert(offsetof(_RESTORE_FROM_VIRTUAL_DRIVES_INFO, archive) == 8);
static_assert(offsetof(_RESTORE_FROM_VIRTUAL_DRIVES_INFO, password) == 1851);
static_assert(offsetof(_RESTORE_FROM_VIRTUAL_DRIVES_INFO, raw) == 2108);
static_assert(offsetof(_RESTORE_FROM_VIRTUAL_DRIVES_INFO, mode) == 2112);
static_assert(offsetof(_RESTORE_FROM_VIRTUAL_DRIVES_INFO, priority) == 2113);
static_assert(offsetof(_RESTORE_FROM_VIRTUAL_DRIVES_INFO, targetCount) == 2114);
static_assert(offsetof(_RESTORE_FROM_VIRTUAL_DRIVES_INFO, changedDisks) == 2118);
static_assert(offsetof(_RESTORE_FROM_VIRTUAL_DRIVES_INFO, changedParts) == 2122);
static_assert(offsetof(_RESTORE_FROM_VIRTUAL_DRIVES_INFO, itemCount) == 2126);

static_assert(sizeof(_RESTORE_FROM_VIRTUAL_DRIVES_TARGET) == 1862);
static_assert(offsetof(_RESTORE_FROM_VIRTUAL_DRIVES_TARGET, id) == 8);
static_assert(offsetof(_RESTORE_FROM_VIRTUAL_DRIVES_TARGET, flags) == 164);
static_assert(offsetof(_RESTORE_FROM_VIRTUAL_DRIVES_TARGET, position) == 168);
static_assert(offsetof(_RESTORE_FROM_VIRTUAL_DRIVES_TARGET, size) == 176);
static_assert(offsetof(_RESTORE_FROM_VIRTUAL_DRIVES_TARGET, credentials) == 184);
static_assert(offsetof(_RESTORE_FROM_VIRTUAL_DRIVES_TARGET, folder) == 838);

static_assert(sizeof(_RESTORE_HV_FROM_VIRTUAL_DRIVES_INFO) == 3393);
static_assert(offsetof(_RESTORE_HV_FROM_VIRTUAL_DRIVES_INFO, priority) == 2108);
static_assert(offsetof(_RESTORE_HV_FROM_VIRTUAL_DRIVES_INFO, vmName) == 2109);
static_assert(offsetof(_RESTORE_HV_FROM_VIRTUAL_DRIVES_INFO, vmPath) == 2369);
