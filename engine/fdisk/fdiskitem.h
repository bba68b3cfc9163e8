// SPDX-License-Identifier: GPL-2.0-or-later
// The item tree of the partition manager as its callers see it: the item
// interface, the information record every item fills, the item control
// codes and the records they exchange. Records cross the library boundary
// as buffers, so their byte layouts are binding.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/fdisk/dlrecords.h"
#include "prim/byteorder.h"

namespace FDISK {

class CVolumeRWBlock;
class IFDiskManager;
struct FDISK_ITEM;

enum FDISK_NOTIFICATION : uint32_t {
  FDISK_NOTIFY_CHANGED = 0,   // the item's table or extent changed
  FDISK_NOTIFY_RELEASED = 1,  // the tree lets go of the item
};

// Implemented by callers that watch items. The library only ever calls
// Notify, synchronously on the caller's thread, with a null data pointer.
class IFDiskNotify {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual uint32_t GetRef() = 0;
  virtual void Notify(FDISK_NOTIFICATION code, void* data) = 0;

 protected:
  ~IFDiskNotify() = default;
};

// One node of the tree. AddRef answers the count before the increment,
// Release the count after the decrement (the item is gone at 0). The
// navigation calls take no reference.
class IFDiskItem {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual uint32_t GetRef() = 0;
  virtual IFDiskItem* GetChild() = 0;
  virtual IFDiskItem* GetParent() = 0;
  virtual IFDiskItem* GetNext() = 0;
  virtual IFDiskItem* GetPrev() = 0;
  virtual IFDiskManager* GetFDiskManager() = 0;
  virtual uint32_t AddNotify(IFDiskNotify* notify) = 0;
  virtual uint32_t RemoveNotify(IFDiskNotify* notify) = 0;
  // A block device over the item's area; the caller ends it with Destroy.
  virtual uint32_t CreateRWBlock(CVolumeRWBlock** block, bool readOnly) = 0;
  // returned may be null.
  virtual uint32_t IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out,
                         uint32_t outSize, uint32_t* returned) = 0;
  virtual uint32_t GetInfo(FDISK_ITEM* info) = 0;

 protected:
  ~IFDiskItem() = default;
};

enum FDISK_ITEM_TYPE : uint32_t {
  FDISK_ITEM_NONE = 0,
  FDISK_ITEM_COMPUTER = 1,
  FDISK_ITEM_MBR_DISK = 2,
  FDISK_ITEM_MBR_PRIMARY = 3,
  FDISK_ITEM_MBR_EXTENDED = 4,
  FDISK_ITEM_MBR_LOGICAL = 5,
  FDISK_ITEM_LDM_GROUP = 6,
  FDISK_ITEM_LDM_VOLUME = 7,
  FDISK_ITEM_LDM_PLEX = 8,
  FDISK_ITEM_LDM_PARTITION = 9,
  FDISK_ITEM_LDM_DISK = 10,
  FDISK_ITEM_SCO = 11,
  FDISK_ITEM_SCO_SLICE = 12,
  FDISK_ITEM_GPT_DISK = 13,
  FDISK_ITEM_GPT_PARTITION = 14,
  FDISK_ITEM_APT_DISK = 15,
  FDISK_ITEM_APT_PARTITION = 16,
  FDISK_ITEM_LVM_GROUP = 17,
  FDISK_ITEM_LVM_VOLUME = 18,
  FDISK_ITEM_LVM_LE = 19,
  FDISK_ITEM_LVM_PE = 20,
  FDISK_ITEM_LVM_PV = 21,
  FDISK_ITEM_LVM_DISK = 22,
};

enum FDISK_IOCONTROL : uint32_t {
  FDISK_IOCTL_GET_ITEM_INFO = 256,
  FDISK_IOCTL_REFRESH = 257,
  FDISK_IOCTL_IS_CHANGED = 258,
  FDISK_IOCTL_GET_DISK_NUMBER = 259,
  FDISK_IOCTL_GET_SECTOR_SIZE = 260,
  FDISK_IOCTL_GET_START_SECTOR = 261,
  // 262-264: answered by dynamic volumes; a table's partition items refuse
  // them (their entries move through the callers' own plans).
  FDISK_IOCTL_GET_RESIZE_LIMITS = 262,
  FDISK_IOCTL_RESIZE_MOVE = 263,
  FDISK_IOCTL_CHECK_RESIZE_MOVE = 264,
  FDISK_IOCTL_GROW = 265,
  FDISK_IOCTL_CAN_SET_TYPE = 266,
  FDISK_IOCTL_SET_TYPE = 267,
  FDISK_IOCTL_GET_CREATE_VOLUME = 268,
  FDISK_IOCTL_GET_CREATE_VOLUME_BASIC = 269,
  FDISK_IOCTL_RESERVED_270 = 270,
  FDISK_IOCTL_CREATE_VOLUME_BASIC = 271,
  FDISK_IOCTL_RESERVED_272 = 272,
  FDISK_IOCTL_CAN_DELETE = 273,
  FDISK_IOCTL_DELETE = 274,
  FDISK_IOCTL_GET_DISK_EXTENTS = 275,
  FDISK_IOCTL_MAP_SECTORS = 276,
  FDISK_IOCTL_CAN_CONVERT_TO_MBR = 277,
  FDISK_IOCTL_CONVERT_TO_MBR = 278,
  FDISK_IOCTL_CAN_CONVERT_TO_GPT = 279,
  FDISK_IOCTL_CONVERT_TO_GPT = 280,
  FDISK_IOCTL_CAN_CONVERT_TO_APT = 281,
  FDISK_IOCTL_CONVERT_TO_APT = 282,
  FDISK_IOCTL_CAN_CONVERT_TO_BASIC = 283,
  FDISK_IOCTL_CONVERT_TO_BASIC = 284,
  FDISK_IOCTL_CAN_CONVERT_TO_DYNAMIC = 285,
  FDISK_IOCTL_CONVERT_TO_DYNAMIC = 286,
  FDISK_IOCTL_CAN_RETAIN_GPT = 287,
  FDISK_IOCTL_RETAIN_GPT = 288,
  FDISK_IOCTL_UNRETAIN_GPT = 289,
  // in: FDISK_ALIGNMENT. The geometry an MBR disk item aligns, checks and
  // places boot records by, in place of the disk's physical one (the
  // engine's working geometry: 1 MiB tracks on disks laid out that way).
  FDISK_IOCTL_SET_ALIGNMENT = 290,
};

#pragma pack(push, 1)
// Request of FDISK_IOCTL_SET_ALIGNMENT; both values non-zero.
struct FDISK_ALIGNMENT {
  le::U32 Heads;
  le::U32 SectorsPerTrack;
};
#pragma pack(pop)
static_assert(sizeof(FDISK_ALIGNMENT) == 8);

enum BASIC_VOLUME_TYPE : uint32_t {
  BASIC_VOLUME_PRIMARY = 0,
  BASIC_VOLUME_EXTENDED = 1,
  BASIC_VOLUME_LOGICAL = 2,
};

#pragma pack(push, 1)

// Payloads of FDISK_ITEM by item kind.
struct FDISK_COMPUTER_INFO {
  le::U32 Disks;
  le::U32 DynamicCandidates;
  le::U32 GptDisks;
  le::U32 AptDisks;
  le::U32 LvmCandidates;
};

struct FDISK_MBR_DISK_INFO {
  DISK_INFORMATION Disk;
  le::U32 Signature;
};

struct FDISK_GPT_DISK_INFO {
  DISK_INFORMATION Disk;
  DRIVE_LAYOUT_INFORMATION_GPT Gpt;
  le::U32 Retained;  // 1 while sector 0 holds a hybrid MBR that fits the GPT
};

struct FDISK_APT_DISK_INFO {
  DISK_INFORMATION Disk;
  le::U64 MapDiskSize;  // bytes, as block 0 of the map records it
};

struct FDISK_ITEM {
  le::U32 Type;  // FDISK_ITEM_TYPE
  union {
    uint8_t Raw[284];
    FDISK_COMPUTER_INFO Computer;
    FDISK_MBR_DISK_INFO MbrDisk;
    MBR_PART_INFORMATION MbrPartition;
    FDISK_GPT_DISK_INFO GptDisk;
    PARTITION_INFORMATION_EX GptPartition;
    FDISK_APT_DISK_INFO AptDisk;
    PARTITION_INFORMATION_EX AptPartition;
  };
};

// Request and answer of the resize codes: how far the start moves and the
// new length, in bytes.
struct FDISK_RESIZE_MOVE {
  le::I64 Offset;  // new start - current start
  le::U64 Size;
};

// What may be created in a free block (each byte 0 or 1).
struct FDISK_GET_CREATE_VOLUME {
  uint8_t Basic;
  uint8_t Reserved1;
  uint8_t Primary;
  uint8_t Extended;
  uint8_t Logical;
  uint8_t Reserved2;
};

struct FDISK_GET_CREATE_VOLUME_BASIC {
  le::U64 MinSize;
  le::U64 MaxSize;
};

struct FDISK_CREATE_VOLUME_BASIC {
  le::U64 Offset;  // from the start of the free block
  le::U64 Size;    // bytes; 0: SizeMb counts
  le::U32 SizeMb;
  le::U32 VolumeType;  // BASIC_VOLUME_TYPE; GPT items ignore it
};

// Answer of FDISK_IOCTL_GET_START_SECTOR.
struct FDISK_START_SECTOR {
  le::U64 StartSector;
  le::U32 DiskNumber;
};

// Answer of FDISK_IOCTL_GET_DISK_EXTENTS: a count, then this per extent.
struct FDISK_ITEM_EXTENT {
  le::U64 Start;
  le::U64 Length;
  le::U32 DiskNumber;
};
struct FDISK_ITEM_EXTENTS {
  le::U32 Count;
  FDISK_ITEM_EXTENT Extent[1];
};

// Request and answer of FDISK_IOCTL_MAP_SECTORS.
struct FDISK_MAP_SECTORS_REQUEST {
  le::U64 FirstSector;  // inside the item
  le::U64 Count;
};
struct FDISK_SECTOR_PIECE {
  le::U32 DiskNumber;
  le::U64 FirstSector;  // on the disk
  le::U64 Count;
};
struct FDISK_SECTOR_MAP {
  le::U32 Count;
  FDISK_SECTOR_PIECE Piece[1];
};

#pragma pack(pop)

static_assert(sizeof(FDISK_COMPUTER_INFO) == 20);
static_assert(sizeof(FDISK_MBR_DISK_INFO) == 152);
static_assert(sizeof(FDISK_GPT_DISK_INFO) == 188);
static_assert(offsetof(FDISK_GPT_DISK_INFO, Gpt) == 148);
static_assert(offsetof(FDISK_GPT_DISK_INFO, Retained) == 184);
static_assert(sizeof(FDISK_APT_DISK_INFO) == 156);
static_assert(sizeof(FDISK_ITEM) == 288);
static_assert(offsetof(FDISK_ITEM, Raw) == 4);
static_assert(sizeof(FDISK_RESIZE_MOVE) == 16);
static_assert(sizeof(FDISK_GET_CREATE_VOLUME) == 6);
static_assert(sizeof(FDISK_GET_CREATE_VOLUME_BASIC) == 16);
static_assert(sizeof(FDISK_CREATE_VOLUME_BASIC) == 24);
static_assert(offsetof(FDISK_CREATE_VOLUME_BASIC, SizeMb) == 16);
static_assert(sizeof(FDISK_START_SECTOR) == 12);
static_assert(sizeof(FDISK_ITEM_EXTENT) == 20);
static_assert(sizeof(FDISK_ITEM_EXTENTS) == 24);
static_assert(sizeof(FDISK_MAP_SECTORS_REQUEST) == 16);
static_assert(sizeof(FDISK_SECTOR_PIECE) == 20);
static_assert(offsetof(FDISK_SECTOR_PIECE, FirstSector) == 4);
static_assert(sizeof(FDISK_SECTOR_MAP) == 24);

// Bytes an item's information record takes: the kind and its payload.
inline constexpr uint32_t kComputerItemInfoSize = 4 + sizeof(FDISK_COMPUTER_INFO);
inline constexpr uint32_t kMbrDiskItemInfoSize = 4 + sizeof(FDISK_MBR_DISK_INFO);
inline constexpr uint32_t kMbrPartItemInfoSize = 4 + sizeof(MBR_PART_INFORMATION);
inline constexpr uint32_t kGptDiskItemInfoSize = 4 + sizeof(FDISK_GPT_DISK_INFO);
inline constexpr uint32_t kGptPartItemInfoSize = 4 + sizeof(PARTITION_INFORMATION_EX);
inline constexpr uint32_t kAptDiskItemInfoSize = 4 + sizeof(FDISK_APT_DISK_INFO);
inline constexpr uint32_t kAptPartItemInfoSize = 4 + sizeof(PARTITION_INFORMATION_EX);

}  // namespace FDISK
