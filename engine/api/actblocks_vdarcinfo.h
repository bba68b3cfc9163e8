// SPDX-License-Identifier: GPL-2.0-or-later
// What the engine interface answers about an archive kept in virtual disk
// containers: the archive (852), one archived disk (853), one archived
// partition (854), the partitions of an archived volume (855) and the
// tree of the archive's chain (864). The blocks cross the engine API
// unchanged; the layout is binding. Every record is packed and
// little-endian; bytes the answer does not name are left as the caller
// gave them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/actblocks_vdarc.h"
#include "engine/api/diskinfo.h"
#include "engine/api/stubfileinfo.h"
#include "prim/byteorder.h"

// Archive flag bits of the information answer (3 bytes, little-endian).
enum : uint32_t {
  VDINFO_RAW_POLICY_MASK = 0x000003,
  VDINFO_INCREMENT = 0x000004,
  VDINFO_DIFF_MASK = 0x000038,  // the increment's difference method
  VDINFO_DIFF_SHIFT = 3,
  VDINFO_INDEX_AFTERWARDS = 0x000100,
  VDINFO_HYPERV = 0x000200,
  VDINFO_SNAPSHOT = 0x000400,
  VDINFO_PINNED = 0x010000,
  VDINFO_FILE_LEVEL = 0x020000,
  VDINFO_DEDUP = 0x040000,
  VDINFO_META_ONLY = 0x080000,
  // The bits the answer writes; the others stay as the caller gave them.
  VDINFO_WRITTEN = 0x0F073F,
};

// Bit of the permission word of the information answer, set when the scan
// of the archive's partitions took a Windows detection word.
inline constexpr uint32_t kVDInfoWindowsFound = 0x400;

// Permission bits of a tree item: what the archive allows in its chain.
enum : uint32_t {
  VDTREE_CAN_OPEN = 0x001,
  VDTREE_CAN_EXPORT = 0x002,
  VDTREE_CAN_INCREMENT = 0x004,
  VDTREE_CAN_DELETE = 0x008,
  VDTREE_CAN_MERGE = 0x010,
  VDTREE_CAN_MERGE_CHAIN = 0x020,
  VDTREE_CAN_CHECK = 0x040,
  VDTREE_CAN_PIN_OR_UNPIN = 0x080,
  VDTREE_CAN_CHANGE_LABEL = 0x100,
  VDTREE_CAN_BURN = 0x200,
  VDTREE_PERMISSIONS = 0x3FF,
};

// Bits of a tree item's flags (the reference record's flag bits 1 to 5).
enum : uint16_t {
  VDTREE_ITEM_INCREMENT = 0x01,
  VDTREE_ITEM_FILE_LEVEL = 0x02,
  VDTREE_ITEM_PINNED = 0x04,
  VDTREE_ITEM_DEDUP = 0x08,
  VDTREE_ITEM_META_ONLY = 0x10,
};

// Position, level or increment number that is not known.
inline constexpr uint32_t kVDTreeNone = 0xFFFFFFFFu;

// Flag byte of a disk (853) and of a partition (854) answer.
enum : uint8_t {
  VDINFO_ITEM_FILE_LEVEL = 0x01,
  VDINFO_ITEM_DEDUP = 0x02,
  VDINFO_ITEM_WRITTEN = 0x03,
};

#pragma pack(push, 1)

// Action 852: the archive named by its selector; the fixed part, then,
// when asked for, the archive's two mask lists.
struct _GET_VIRTUAL_DRIVES_ARCHIVE_INFO {
  _VIRTUAL_DRIVES_ARCHIVE_SELECTOR selector;  // in; out: the open archive's copy
  le::U32 wantMaskLists;                      // in: non-zero appends the mask lists
  le::U32 noRebuild;                          // in: non-zero never offers an index rebuild
  le::U32 version;
  le::U32 engineVersion;
  uint8_t flags[3];  // VDINFO_*, 24-bit little-endian
  uint8_t kept2127;
  le::U32 containerType;
  le::U32 containerProps;
  le::U32 typeWord1;  // VMDK: the adapter; QVHD: 1 with a password
  le::U32 typeWord2;  // VMDK: the SCSI type; QVHD: the compression
  char machineName[259];
  uint8_t kept2403;
  le::U32 machineProps[3];
  le::U64 machineCreateTime;
  char machineCreateText[20];
  char name[80];
  char comment[512];
  le::U64 size;        // bytes of the archive's files
  le::U64 createTime;  // seconds since 1970
  le::U64 arcGuid;     // the identifier actions 853 to 856, 865, 866 and 869 take
  _STUB_FILE_INFO indexFile;
  le::U64 parentGuid;
  _STUB_FILE_INFO parentFile;
  le::U64 baseGuid;
  _STUB_FILE_INFO baseFile;
  le::U32 incrNumber;
  le::U32 level;
  le::U32 nextIncrNumber;
  le::U32 treeItems;
  le::U32 windowsWord;
  le::U32 permissions;  // VDTREE_CAN_*, and kVDInfoWindowsFound
  le::U32 diskCount;
  le::U32 maskListLength1;
  le::U32 maskListLength2;
  // mask list 1, mask list 2
};

// Action 853: one archived disk.
struct _GET_VIRTUAL_DRIVES_ARCHIVE_DISK_INFO {
  le::U64 arcGuid;  // IMAGE_GUID
  _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR item;
  _DISK_INFO disk;
  uint8_t flags;  // VDINFO_ITEM_*
  uint8_t kept3127[3];
  _STUB_FILE_INFO containerFile;
  le::U32 partCount;
};

// Action 854: one archived partition; its mask lists follow when asked.
struct _GET_VIRTUAL_DRIVES_ARCHIVE_PART_INFO {
  le::U64 arcGuid;  // IMAGE_GUID
  _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR item;
  le::U32 wantMaskLists12;
  le::U32 wantMaskList3;
  _PARTITION_INFO part;
  uint8_t flags;  // VDINFO_ITEM_*
  uint8_t kept2614[3];
  le::U32 maskListLength1;
  le::U32 maskListLength2;
  le::U32 maskListLength3;
  // the lists asked for
};

// Action 855: the archived partitions of a partition's volume; `count`
// selectors follow.
struct _QUERY_VIRTUAL_DRIVES_VOLUME_PARTS {
  le::U64 arcGuid;  // IMAGE_GUID
  _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR item;
  le::U32 count;
  // count _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR records
};

// One archive of a chain's tree.
struct _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM {
  char title[80];
  char name[80];
  char comment[512];
  le::U64 createTime;  // seconds since 1970
  le::U16 flags;       // VDTREE_ITEM_*
  uint8_t zero682[2];
  le::U32 level;  // kVDTreeNone when it cannot be derived
  le::U32 position;
  le::U32 incrNumber;  // 0 for the base
  _STUB_FILE_INFO file;
  le::U32 parentPosition;
  le::U32 parentIncrNumber;
  _STUB_FILE_INFO parentFile;
  le::U32 childPosition;
  le::U32 childIncrNumber;
  _STUB_FILE_INFO childFile;
  le::U32 permissions;  // VDTREE_CAN_*
};

// The tree of a chain (and the block of action 864): `itemCount` items
// follow the head.
struct _GET_VIRTUAL_DRIVES_ARCHIVE_TREE {
  _VIRTUAL_DRIVES_ARCHIVE_SELECTOR selector;  // 864: the caller's; zero in a built tree
  le::U32 chainCount;                         // increments whose parent is the base
  le::U32 itemCount;
  // itemCount _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM records, by increment number
};

#pragma pack(pop)

inline constexpr uint32_t kVDArcInfoFixed = 8641;
inline constexpr uint32_t kVDArcDiskInfoFixed = 4977;
inline constexpr uint32_t kVDArcPartInfoFixed = 2629;
inline constexpr uint32_t kVDArcVolumePartsHead = 20;
inline constexpr uint32_t kVDArcTreeHead = 2116;
inline constexpr uint32_t kVDArcTreeItemSize = 6245;

static_assert(sizeof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO) == kVDArcInfoFixed);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, wantMaskLists) == 2108);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, noRebuild) == 2112);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, version) == 2116);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, engineVersion) == 2120);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, flags) == 2124);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, containerType) == 2128);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, containerProps) == 2132);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, typeWord1) == 2136);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, typeWord2) == 2140);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, machineName) == 2144);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, machineProps) == 2404);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, machineCreateTime) == 2416);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, machineCreateText) == 2424);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, name) == 2444);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, comment) == 2524);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, size) == 3036);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, createTime) == 3044);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, arcGuid) == 3052);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, indexFile) == 3060);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, parentGuid) == 4903);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, parentFile) == 4911);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, baseGuid) == 6754);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, baseFile) == 6762);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, incrNumber) == 8605);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, level) == 8609);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, nextIncrNumber) == 8613);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, treeItems) == 8617);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, windowsWord) == 8621);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, permissions) == 8625);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, diskCount) == 8629);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, maskListLength1) == 8633);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO, maskListLength2) == 8637);

static_assert(sizeof(_GET_VIRTUAL_DRIVES_ARCHIVE_DISK_INFO) == kVDArcDiskInfoFixed);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_DISK_INFO, item) == 8);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_DISK_INFO, disk) == 16);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_DISK_INFO, flags) == 3126);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_DISK_INFO, containerFile) == 3130);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_DISK_INFO, partCount) == 4973);

static_assert(sizeof(_GET_VIRTUAL_DRIVES_ARCHIVE_PART_INFO) == kVDArcPartInfoFixed);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_PART_INFO, wantMaskLists12) == 16);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_PART_INFO, wantMaskList3) == 20);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_PART_INFO, part) == 24);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_PART_INFO, flags) == 2613);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_PART_INFO, maskListLength1) == 2617);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_PART_INFO, maskListLength2) == 2621);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_PART_INFO, maskListLength3) == 2625);

static_assert(sizeof(_QUERY_VIRTUAL_DRIVES_VOLUME_PARTS) == kVDArcVolumePartsHead);
static_assert(offsetof(_QUERY_VIRTUAL_DRIVES_VOLUME_PARTS, count) == 16);

static_assert(sizeof(_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM) == kVDArcTreeItemSize);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM, name) == 80);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM, comment) == 160);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM, createTime) == 672);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM, flags) == 680);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM, level) == 684);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM, position) == 688);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM, incrNumber) == 692);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM, file) == 696);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM, file) + offsetof(_STUB_FILE_INFO, path) ==
              861);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM, parentPosition) == 2539);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM, parentIncrNumber) == 2543);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM, parentFile) == 2547);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM, childPosition) == 4390);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM, childIncrNumber) == 4394);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM, childFile) == 4398);
static_assert(offsetof(_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM, permissions) == 6241);

static_assert(sizeof(_GET_VIRTUAL_DRIVES_ARCHIVE_TREE) == kVDArcTreeHead);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_TREE, chainCount) == 2108);
static_assert(offsetof(_GET_VIRTUAL_DRIVES_ARCHIVE_TREE, itemCount) == 2112);

// The items of a tree block.
inline _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* VDArcTreeItems(_GET_VIRTUAL_DRIVES_ARCHIVE_TREE* tree) {
  return reinterpret_cast<_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM*>(reinterpret_cast<uint8_t*>(tree) +
                                                              kVDArcTreeHead);
}
inline const _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* VDArcTreeItems(
    const _GET_VIRTUAL_DRIVES_ARCHIVE_TREE* tree) {
  return reinterpret_cast<const _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM*>(
      reinterpret_cast<const uint8_t*>(tree) + kVDArcTreeHead);
}
