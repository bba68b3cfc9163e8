// SPDX-License-Identifier: GPL-2.0-or-later
// Parameter blocks of the partition actions, as callers hand them to the
// engine. They cross the engine API unchanged, so every layout is binding:
// packed little-endian fields, checked below by size and by the offsets the
// engine reads. Object handles are ids of the engine-wide handle table
// (engine/base/handles.h); 0 means "find the object by its identifier".
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/fscodes.h"
#include "engine/api/objid.h"
#include "engine/api/stubfileinfo.h"
#include "prim/byteorder.h"
#include "prim/guid.h"

// State flags of a partition description (the 64-bit word `stateFlags`).
enum : uint64_t {
  PINFO_PRIMARY = 1ull << 0,
  PINFO_EXTENDED = 1ull << 1,
  PINFO_HIDDEN = 1ull << 2,
  PINFO_BOOTABLE = 1ull << 3,
  PINFO_FORMATTED = 1ull << 4,
  PINFO_SUPPORTED = 1ull << 5,
  PINFO_FREE = 1ull << 6,
  PINFO_ERROR = 1ull << 7,
  PINFO_SYSTEM = 1ull << 9,
  PINFO_DYNAMIC = 1ull << 10,
  PINFO_OEM = 1ull << 11,
  PINFO_GPT = 1ull << 12,
  PINFO_APT = 1ull << 13,
  PINFO_LVM = 1ull << 14,
  PINFO_LBA = 1ull << 15,
  PINFO_RETAINED = 1ull << 16,
  PINFO_PHYSICAL_ONLINE = 1ull << 17,
  PINFO_MSR = 1ull << 18,
  PINFO_DIRTY = 1ull << 19,
  PINFO_BITLOCKER = 1ull << 20,
  PINFO_BITLOCKER_UNLOCKED = 1ull << 21,
  PINFO_CS_LOGICAL = 1ull << 24,
  PINFO_CS_PHYSICAL = 1ull << 25,
};

#pragma pack(push, 1)

// The description of one partition, free block or volume; also the block
// of the label, delete, flags, primary/logical, serial, check, type and
// boot-record actions.
struct _PARTITION_INFO {
  le::U32 unused0;
  le::U64 partHandle;
  ObjID_tag partId;
  le::U64 targetHandle;
  ObjID_tag targetId;
  le::U32 requestFlags;
  le::U64 diskHandle;
  le::U64 extendedHandle;
  le::U64 prevHandle;
  le::U64 nextHandle;
  uint8_t FSType;  // FS_*
  le::U32 diskNumber;
  le::U32 partNumber;
  le::U32 volumeNumber;
  le::U32 linuxNumber;
  le::U64 Size;
  le::U64 maxSize;
  le::U64 minSize;
  le::U64 minSizeKeepingFs;
  le::U64 volumeSize;
  le::U64 volumeFsSize;
  le::U64 volumeUsedSize;
  le::U64 relativeSector;
  le::U64 NewStart;
  le::U64 lastSector;
  le::U64 firstCylinder;
  le::U32 firstHead;
  le::U32 firstSectorInTrack;
  le::U64 lastCylinder;
  le::U32 lastHead;
  le::U32 lastSectorInTrack;
  le::U32 sectorSize;
  le::U64 lowestStart;
  le::U64 highestStart;
  le::U64 lowestEnd;
  le::U64 highestEnd;
  le::U16 deviceCode;
  char devicePath[256];
  char mountPath[256];
  le::U32 ReservedSectors;
  le::U32 RootEnries;
  le::U32 ClusterSize;
  uint8_t FATCount;
  le::U64 UsedSize;
  le::U64 fsSize;
  le::U64 maxFsSize;
  le::U64 minFsSize;
  le::U32 formatInfo[4];
  le::U32 maxClusterSize;
  le::U32 minClusterSize;
  le::U16 ntfsVersion;
  le::U64 minimalPartSizeBytes;
  le::U64 stateFlags;  // PINFO_*
  le::U64 formatTypes;
  le::U64 convertTypes;
  le::U32 windowsWord;
  le::U32 actFlags[4];
  uint8_t SerialNumber[16];
  uint8_t serialNumberBytes;
  char VolumeLabel[259];
  uint8_t labelSymbols;
  le::U32 mbrId;
  uint8_t PartMbrType;
  uint8_t hiddenTypeByte;
  GUID diskGuid;
  GUID partGuid;
  GUID PartGptType;
  uint8_t unused5DD[8];
  char gptTypeDescription[260];
  uint8_t dynamicVolumeInfo[484];
  char csGroupName[128];
  char csGroupUuid[40];
  char csVolumeName[128];
  char csVolumeUuid[40];
};

// Undelete (178): the sector range that a search found, inside a free block.
struct _PART_UNDEL {
  le::U64 firstSector;
  le::U64 lastSector;
  ObjID_tag freeBlockId;
  le::U64 handle;  // in: the free block; out: the restored partition
};

// Search for lost partitions in a free block: the request and the answer.
enum : uint8_t {
  FINDDEL_EVERY_SECTOR = 0x01,
  FINDDEL_NEW_SEARCH = 0x02,  // starts the progress display of a search
  FINDDEL_MIB_STEPS = 0x04,   // steps of one MiB, no primary/logical test
};
// Kinds of file system to look for (all when bit 0 is set or none is).
enum : uint32_t {
  FINDDEL_ALL = 0x01,
  FINDDEL_FAT = 0x02,
  FINDDEL_NTFS = 0x04,
  FINDDEL_EXT = 0x08,
  FINDDEL_HFS = 0x10,
  FINDDEL_EXFAT = 0x20,
  FINDDEL_REFS = 0x40,
  FINDDEL_XFS = 0x80,
  FINDDEL_EVERY_KIND = 0xFFFF,
};
struct _PART_FIND_DELETED {
  le::U64 firstSector;  // absolute sector of the disk
  le::U64 endSector;    // candidates lie below it
  le::U64 handle;       // the free block to search
  uint8_t flags;        // FINDDEL_* of the first group
  uint8_t unused19[3];
  le::U32 kinds;  // FINDDEL_* of the second group
  _PARTITION_INFO found;
};

// One partition that a Windows installation needs in order to start; an
// array of them ends with an all-zero item.
enum : uint8_t {
  PARTDEP_BOOT = 1,
  PARTDEP_RECOVERY = 2,
  PARTDEP_EFI = 3,
  PARTDEP_MSR = 4,
};
struct _PART_DEPENDENCES_ITEM {
  uint8_t kind;    // PARTDEP_*
  le::U64 handle;  // the partition
};

// Merge (299): the second partition goes into a folder of the first. The
// folder name runs from `directory` to the end of the block.
struct _MERGE_PARTITIONS_INFO {
  le::U32 unused0;
  le::U64 firstHandle;
  ObjID_tag firstId;
  le::U64 secondHandle;
  ObjID_tag secondId;
  le::U32 excludeMasksOffset;
  // char directory[] follows
};

// Create (515). Flags byte values.
enum : uint8_t {
  CREATE_EXTENDED = 0x01,
  CREATE_PRIMARY = 0x02,
  CREATE_LOGICAL = 0x04,
  CREATE_BACKUP_KIST = 0x08,
  CREATE_BOOTABLE_BACKUP_KIST = 0x10,
  CREATE_AUTO_RESIZE_EXTENDED = 0x20,
  CREATE_PRIMARY_CUTS_AT_START = 0x40,  // a primary from the only block of an extended partition
  CREATE_AS_IS = 0x80,                  // no alignment: exactly the start and size given
};

struct _CREATE_PARTITION_INFO {
  le::U64 handle;  // the partition or free block that gives the place
  ObjID_tag id;
  le::U64 newHandle;  // out: the partition made, written only on success
  le::U64 start;      // 0: the free block's start
  le::U64 size;
  uint8_t flags;  // CREATE_*
  uint8_t unused189[5909 - 189];
  le::U32 useAlternateBootOptions;
  uint8_t unused5913[6016 - 5913];
  le::U64 bootHandle;
  ObjID_tag bootId;
  le::U64 bootStart;
  le::U64 bootSize;
  char kistLabel[6455 - 6196];  // zero-terminated; empty: "BK"
};

// Format (516) and its defaults (517). Options byte values.
enum : uint8_t {
  FORMAT_SURFACE_TEST = 0x01,
  FORMAT_BUILTIN_FIRST = 0x02,
  FORMAT_MAKE_ACTIVE = 0x04,
  FORMAT_HIDE = 0x08,
};

// The file-system type of the hidden backup partition.
inline constexpr uint8_t kFsTypeBackupKist = 22;

struct _FORMAT_PARTITION_INFO {
  le::U64 handle;
  ObjID_tag id;
  uint8_t options;  // FORMAT_*
  uint8_t unused165[3];
  uint8_t fsType;
  le::U32 clusterSize;
  le::U32 minClusterSize;
  le::U32 maxClusterSize;
  le::U32 bootSectors;
  le::U32 minBootSectors;
  le::U32 maxBootSectors;
  le::U32 rootEntries;
  le::U32 minRootEntries;
  le::U32 maxRootEntries;
  le::U32 fatCount;  // the format uses its low byte
  le::U32 actFlags[4];
  char label[259];
  uint8_t labelSymbols;
  uint8_t zvrOptions[5824];
  uint8_t fsVersion;
};

// The smallest size of a partition under exclusions (190): the partition
// by handle alone; a mask text follows when `hasMasks` is nonzero.
struct _ESTIMATE_MIN_SIZE_INFO {
  le::U64 handle;
  uint8_t targetFsType;  // 0: no conversion, only exclusions
  le::U32 targetValue1;  // passed to the estimate unchanged
  le::U32 targetValue2;
  uint8_t options;  // bit 0: the exclusion mode of the estimate
  uint8_t unused18[3];
  le::U64 estimate;  // out: sectors
  le::U32 hasMasks;
  // char masks[] follows
};

// Defragment (519): here the identifier comes first, the handle after it.
struct _DEFRAGMENT_PARAMS {
  ObjID_tag id;
  le::U64 handle;
  le::U32 flags;
  le::U32 value;
};

// Flags of a defragmentation.
enum : uint32_t {
  DEFRAG_SORT_TIME_ASCENDING = 0x0001,
  DEFRAG_SORT_TIME_ASIS = 0x0002,
  DEFRAG_SORT_TIME_DESCENDING = 0x0004,
  DEFRAG_SORT_LARGEST_FIRST = 0x0008,
  DEFRAG_SORT_LARGEST_ASIS = 0x0010,
  DEFRAG_SORT_LARGEST_LAST = 0x0020,
  DEFRAG_SORT_DIRS_FIRST = 0x0040,
  DEFRAG_SORT_DIRS_ASIS = 0x0080,
  DEFRAG_SORT_DIRS_LAST = 0x0100,
  DEFRAG_SKIP_SWAP = 0x0200,
  DEFRAG_MFT_ONLY = 0x0400,
  DEFRAG_FAST = 0x0800,
  DEFRAG_QUIET = 0x1000,  // clear: every report goes to the host
};

// The map of a volume's cluster usage (1058): the fixed part, then the
// packed elements, 3 bits each (element i at bits 3i..3i+2, low bit
// first): 0 all free, 1 all used, 2 both.
struct _GET_CLUSTERS_MAP {
  le::U64 handle;      // the partition
  le::U64 bufferSize;  // bytes of the whole buffer; the size needed when too small
  le::U32 wanted;      // elements asked for
  le::U64 elements;    // the map's header: its element count,
  le::U64 mapSize;     // its bytes (this header and the elements),
  le::U32 reader;      // and a reader the host cannot call here: 0
  // packed elements follow
};

// File-system conversion (521); an inline exclude-mask list follows.
struct _CONVERT_PARTITION_INFO {
  le::U64 handle;
  ObjID_tag id;
  le::U64 allowedTypes;
  uint8_t fsType;
  le::U32 clusterSize;
  le::U32 minClusterSize;
  le::U32 maxClusterSize;
  le::U32 excludeMasksLength;  // nonzero: an exclude-mask list follows
  // char excludeMasks[] follows
};

// Compact $MFT (537): identifier first, handle after it.
struct _COMPACT_MFT_PARAMS {
  ObjID_tag id;
  le::U64 handle;
  uint8_t options;
  uint8_t unused165[3];
};

// File-system check, and its repair on request (327).
enum : uint8_t {
  FIXFS_FIX_ERRORS = 0x01,  // repair what the check finds
  FIXFS_CHECK_BAD = 0x02,   // scan for bad sectors
};
struct _FIX_FS_PARAMS {
  le::U64 handle;
  ObjID_tag id;
  uint8_t options;  // FIXFS_*
  uint8_t unused165[3];
};

// Surface test (182): of a disk, partition or volume.
struct _SURFACE_TEST_PARAMS {
  le::U32 level;
  le::U64 handle;
  ObjID_tag id;
};

// File-system dump (189): the partition, and where the dump goes: a
// partition and the path inside it, or, with no partition, a host path.
// The path runs to the end of the block.
struct _DUMP_FILESYSTEM_INFO {
  le::U64 handle;
  ObjID_tag id;
  _STUB_FILE_INFO target;
};

// BitLocker unlock (192): the partition; the unlock data behind it are the
// partition's to read.
struct _BITLOCKER_PART_UNLOCK_INFO {
  le::U64 handle;
  ObjID_tag id;
};

#pragma pack(pop)

static_assert(sizeof(_PARTITION_INFO) == 2589);
static_assert(offsetof(_PARTITION_INFO, partHandle) == 0x004);
static_assert(offsetof(_PARTITION_INFO, partId) == 0x00C);
static_assert(offsetof(_PARTITION_INFO, targetHandle) == 0x0A8);
static_assert(offsetof(_PARTITION_INFO, requestFlags) == 0x14C);
static_assert(offsetof(_PARTITION_INFO, FSType) == 0x170);
static_assert(offsetof(_PARTITION_INFO, Size) == 0x181);
static_assert(offsetof(_PARTITION_INFO, NewStart) == 0x1C1);
static_assert(offsetof(_PARTITION_INFO, sectorSize) == 0x1F1);
static_assert(offsetof(_PARTITION_INFO, deviceCode) == 0x215);
static_assert(offsetof(_PARTITION_INFO, ReservedSectors) == 0x417);
static_assert(offsetof(_PARTITION_INFO, RootEnries) == 0x41B);
static_assert(offsetof(_PARTITION_INFO, ClusterSize) == 0x41F);
static_assert(offsetof(_PARTITION_INFO, FATCount) == 0x423);
static_assert(offsetof(_PARTITION_INFO, formatInfo) == 0x444);
static_assert(offsetof(_PARTITION_INFO, stateFlags) == 0x466);
static_assert(offsetof(_PARTITION_INFO, windowsWord) == 0x47E);
static_assert(offsetof(_PARTITION_INFO, SerialNumber) == 0x492);
static_assert(offsetof(_PARTITION_INFO, serialNumberBytes) == 0x4A2);
static_assert(offsetof(_PARTITION_INFO, VolumeLabel) == 0x4A3);
static_assert(offsetof(_PARTITION_INFO, PartMbrType) == 0x5AB);
static_assert(offsetof(_PARTITION_INFO, PartGptType) == 0x5CD);
static_assert(offsetof(_PARTITION_INFO, gptTypeDescription) == 0x5E5);
static_assert(offsetof(_PARTITION_INFO, csGroupName) == 0x8CD);
static_assert(offsetof(_PARTITION_INFO, csVolumeUuid) == 0x9F5);

static_assert(sizeof(_PART_UNDEL) == 180);
static_assert(offsetof(_PART_UNDEL, freeBlockId) == 16);
static_assert(offsetof(_PART_UNDEL, handle) == 172);

static_assert(sizeof(_PART_FIND_DELETED) == 2621);
static_assert(offsetof(_PART_FIND_DELETED, flags) == 0x18);
static_assert(offsetof(_PART_FIND_DELETED, kinds) == 0x1C);
static_assert(offsetof(_PART_FIND_DELETED, found) == 0x20);

static_assert(sizeof(_PART_DEPENDENCES_ITEM) == 9);

static_assert(sizeof(_MERGE_PARTITIONS_INFO) == 336);
static_assert(offsetof(_MERGE_PARTITIONS_INFO, firstHandle) == 4);
static_assert(offsetof(_MERGE_PARTITIONS_INFO, firstId) == 12);
static_assert(offsetof(_MERGE_PARTITIONS_INFO, secondHandle) == 168);
static_assert(offsetof(_MERGE_PARTITIONS_INFO, secondId) == 176);
static_assert(offsetof(_MERGE_PARTITIONS_INFO, excludeMasksOffset) == 332);

static_assert(sizeof(_CREATE_PARTITION_INFO) == 6455);
static_assert(offsetof(_CREATE_PARTITION_INFO, start) == 172);
static_assert(offsetof(_CREATE_PARTITION_INFO, size) == 180);
static_assert(offsetof(_CREATE_PARTITION_INFO, flags) == 188);
static_assert(offsetof(_CREATE_PARTITION_INFO, useAlternateBootOptions) == 5909);
static_assert(offsetof(_CREATE_PARTITION_INFO, bootHandle) == 6016);
static_assert(offsetof(_CREATE_PARTITION_INFO, bootId) == 6024);
static_assert(offsetof(_CREATE_PARTITION_INFO, bootStart) == 6180);
static_assert(offsetof(_CREATE_PARTITION_INFO, bootSize) == 6188);
static_assert(offsetof(_CREATE_PARTITION_INFO, newHandle) == 164);
static_assert(offsetof(_CREATE_PARTITION_INFO, kistLabel) == 6196);

static_assert(sizeof(_FORMAT_PARTITION_INFO) == 6310);
static_assert(offsetof(_FORMAT_PARTITION_INFO, options) == 164);
static_assert(offsetof(_FORMAT_PARTITION_INFO, fsType) == 168);
static_assert(offsetof(_FORMAT_PARTITION_INFO, clusterSize) == 169);
static_assert(offsetof(_FORMAT_PARTITION_INFO, bootSectors) == 181);
static_assert(offsetof(_FORMAT_PARTITION_INFO, rootEntries) == 193);
static_assert(offsetof(_FORMAT_PARTITION_INFO, fatCount) == 205);
static_assert(offsetof(_FORMAT_PARTITION_INFO, actFlags) == 209);
static_assert(offsetof(_FORMAT_PARTITION_INFO, label) == 225);
static_assert(offsetof(_FORMAT_PARTITION_INFO, zvrOptions) == 485);
static_assert(offsetof(_FORMAT_PARTITION_INFO, fsVersion) == 6309);

static_assert(sizeof(_ESTIMATE_MIN_SIZE_INFO) == 33);
static_assert(offsetof(_ESTIMATE_MIN_SIZE_INFO, targetValue1) == 9);
static_assert(offsetof(_ESTIMATE_MIN_SIZE_INFO, targetValue2) == 13);
static_assert(offsetof(_ESTIMATE_MIN_SIZE_INFO, options) == 17);
static_assert(offsetof(_ESTIMATE_MIN_SIZE_INFO, estimate) == 21);
static_assert(offsetof(_ESTIMATE_MIN_SIZE_INFO, hasMasks) == 29);

static_assert(sizeof(_DEFRAGMENT_PARAMS) == 172);
static_assert(offsetof(_DEFRAGMENT_PARAMS, handle) == 156);
static_assert(offsetof(_DEFRAGMENT_PARAMS, flags) == 164);

static_assert(sizeof(_CONVERT_PARTITION_INFO) == 189);
static_assert(offsetof(_CONVERT_PARTITION_INFO, fsType) == 172);
static_assert(offsetof(_CONVERT_PARTITION_INFO, clusterSize) == 173);
static_assert(offsetof(_CONVERT_PARTITION_INFO, excludeMasksLength) == 185);

static_assert(sizeof(_GET_CLUSTERS_MAP) == 40);
static_assert(offsetof(_GET_CLUSTERS_MAP, elements) == 20);

static_assert(sizeof(_COMPACT_MFT_PARAMS) == 168);
static_assert(offsetof(_COMPACT_MFT_PARAMS, handle) == 156);
static_assert(offsetof(_COMPACT_MFT_PARAMS, options) == 164);

static_assert(sizeof(_FIX_FS_PARAMS) == 168);
static_assert(offsetof(_FIX_FS_PARAMS, id) == 8);
static_assert(offsetof(_FIX_FS_PARAMS, options) == 164);

static_assert(sizeof(_SURFACE_TEST_PARAMS) == 168);
static_assert(offsetof(_SURFACE_TEST_PARAMS, handle) == 4);
static_assert(offsetof(_SURFACE_TEST_PARAMS, id) == 12);

static_assert(sizeof(_DUMP_FILESYSTEM_INFO) == 2007);
static_assert(offsetof(_DUMP_FILESYSTEM_INFO, target) + offsetof(_STUB_FILE_INFO, partHandle) ==
              165);
static_assert(offsetof(_DUMP_FILESYSTEM_INFO, target) + offsetof(_STUB_FILE_INFO, path) == 329);
static_assert(sizeof(_BITLOCKER_PART_UNLOCK_INFO) == 164);

#pragma pack(push, 1)
// Split of a partition in two (304), and its limits (191): sizes in
// sectors. The exclude masks follow the record, then, at `fileListAt`
// past them, the file list; both zero-terminated strings ended by an empty
// one.
struct _SPLIT_PARTITION_INFO {
  le::U64 handle;
  ObjID_tag id;
  le::U64 newHandle;    // out of 304: the second part
  le::U16 letter;       // in of 304: the second part's drive letter
  le::U64 firstSize;    // in of 304: the part that keeps the partition's place
  le::U64 usedInFirst;  // in of 304 (0: in proportion); out of 191: smallest first part
  le::U64 partSize;     // out of 191
  le::U64 minNewSize;   // out of 191
  le::U64 maxNewSize;   // out of 191
  le::U32 hasFileList;
  le::U32 fileListAt;  // from the end of the record; 0: no exclude list
  // char masks[] follow
};

// The sizes a new file system of each kind may have on a partition
// (193); the block says its own size.
struct _FS_LIMITS {
  uint8_t kind;  // the file-system library's format type
  le::U64 smallest;
  le::U64 largest;
};
struct _ACT_PART_GET_FS_LIMITS_IOSTRUCT {
  le::U64 handle;
  le::U32 size;   // in: bytes of the block; out, when too small: bytes needed
  uint8_t count;  // out
  // _FS_LIMITS records[count] follow
};
#pragma pack(pop)
static_assert(sizeof(_SPLIT_PARTITION_INFO) == 222);
static_assert(offsetof(_SPLIT_PARTITION_INFO, newHandle) == 164);
static_assert(offsetof(_SPLIT_PARTITION_INFO, firstSize) == 174);
static_assert(offsetof(_SPLIT_PARTITION_INFO, maxNewSize) == 206);
static_assert(offsetof(_SPLIT_PARTITION_INFO, fileListAt) == 218);
static_assert(sizeof(_FS_LIMITS) == 17);
static_assert(sizeof(_ACT_PART_GET_FS_LIMITS_IOSTRUCT) == 13);
static_assert(offsetof(_ACT_PART_GET_FS_LIMITS_IOSTRUCT, count) == 12);
