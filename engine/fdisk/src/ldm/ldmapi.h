// SPDX-License-Identifier: GPL-2.0-or-later
// The flat interface over the dynamic-disk object model: open the groups of
// a set of disks, walk groups, volumes, plexes, partitions and disks, copy
// their properties into fixed records, list a disk's metadata areas, and
// resize, move or delete a volume. Handles are the model's own objects and
// stay valid until CloseLdm (or until the call that deletes them).
//
// The records cross the library boundary (the disk model reads them from
// item information), so their layouts are binding: little-endian fields,
// zero-terminated texts cut to fit.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/fdisk/diskrwblock.h"
#include "engine/fdisk/dlrecords.h"
#include "engine/fdisk/fdiskitem.h"
#include "prim/byteorder.h"

namespace OMVL {
class CMemoryManager;
}

namespace FDISK {

class CDynGroups;
class CLdmDataBase;
class CLdmVolume;
class CLdmPlex;
class CLdmPartition;
class CLdmDisk;

#pragma pack(push, 1)

struct LDM_GROUP_INFO {
  le::U32 State;  // 1 every disk present, 3 some missing
  char Name[32];
  char Guid[40];  // lower-case text
};

struct LDM_VOLUME_INFO {
  le::U64 Size;       // bytes
  le::U32 State;      // 1 complete, 2 a partition's disk is missing
  le::U32 PlexTypes;  // OR of the plex types
  le::U32 PlexCount;
  uint8_t PartitionType;
  char StateText[16];
  char VolumeType[16];
  char Guid[40];
  char DriveHint[8];
  char Name[32];
  char Layout[32];  // as GetLdmVolumeTypeStr writes it
  uint8_t Reserved[3];
};

struct LDM_PLEX_INFO {
  le::U32 Type;
  le::U32 Partitions;
  char Name[32];
};

struct LDM_PART_INFO {
  le::U64 VolumeOffset;  // bytes
  le::U64 Start;         // bytes from the start of the disk's LDM data area
  le::U64 Size;          // bytes
  char Name[32];         // empty for free space
  uint8_t Free;
  uint8_t Retained;  // table slot + 1, 0 when not retained
  uint8_t Reserved[2];
};

struct LDM_DISK_INFO {
  le::U64 LogicalDiskStart;  // device sectors; 0 when the disk is not present
  le::U64 LogicalDiskSize;
  le::U32 DiskIndex;  // 0xFFFFFFFF when not present
  char Guid[40];
  char DeviceName[64];
  le::U32 Gpt;
  le::U32 Retained;
  le::U32 Flags;  // bit 0: the disk is present
};

#pragma pack(pop)

static_assert(sizeof(LDM_GROUP_INFO) == 76);
static_assert(sizeof(LDM_VOLUME_INFO) == 168);
static_assert(offsetof(LDM_VOLUME_INFO, PlexTypes) == 12);
static_assert(offsetof(LDM_VOLUME_INFO, PlexCount) == 16);
static_assert(offsetof(LDM_VOLUME_INFO, Layout) == 133);
static_assert(sizeof(LDM_PLEX_INFO) == 40);
static_assert(sizeof(LDM_PART_INFO) == 60);
static_assert(offsetof(LDM_PART_INFO, Start) == 8);
static_assert(offsetof(LDM_PART_INFO, Size) == 16);
static_assert(offsetof(LDM_PART_INFO, Free) == 56);
static_assert(offsetof(LDM_PART_INFO, Retained) == 57);
static_assert(sizeof(LDM_DISK_INFO) == 136);
static_assert(offsetof(LDM_DISK_INFO, DiskIndex) == 16);
static_assert(offsetof(LDM_DISK_INFO, Retained) == 128);

inline constexpr uint32_t kLdmNotPresent = 0xFFFFFFFF;

// The workers behind the exported resize and delete.
uint32_t ResizeAndMoveVolume(CLdmVolume* volume, const FDISK_RESIZE_MOVE* request, bool testOnly,
                             FDISK_RESIZE_MOVE* result);
uint32_t DeleteVolume(CLdmVolume* volume);
bool ResizeAndMoveLdmVolumeHlp(CLdmVolume* volume, int64_t* shift, uint64_t* size, bool test,
                               uint32_t columns);

// Texts cut to size bytes, the last byte 0 when the source does not end
// within it; the UTF-16 form copies the low byte of each unit.
void strncpy2(char* out, const char* in, uint32_t size);
void strncpy2(char* out, const char16_t* in, uint32_t size);

}  // namespace FDISK

extern "C" {
uint32_t InitLdm(FDISK::CDiskRWBlock* const* disks, uint32_t count, OMVL::CMemoryManager* mm,
                 FDISK::CDynGroups** groups);
void CloseLdm(FDISK::CDynGroups* groups);
uint32_t GetFirstLdmGroup(FDISK::CDynGroups* groups, FDISK::CLdmDataBase** db);
uint32_t GetNextLdmGroup(FDISK::CDynGroups* groups, FDISK::CLdmDataBase** db);
uint32_t GetLdmGroupInfo(FDISK::CLdmDataBase* db, FDISK::LDM_GROUP_INFO* info);
// 0 when a group has a member disk of that index, else 0xA0000101.
uint32_t LdmDiskState(FDISK::CDynGroups* groups, uint32_t diskIndex);
uint32_t GetFirstLdmVolume(FDISK::CLdmDataBase* db, FDISK::CLdmVolume** volume);
uint32_t GetNextLdmVolume(FDISK::CLdmDataBase* db, FDISK::CLdmVolume** volume);
uint32_t GetLdmVolumeInfo(FDISK::CLdmVolume* volume, FDISK::LDM_VOLUME_INFO* info);
// The size the layout text needs, zero included.
uint32_t GetLdmVolumeTypeStr(FDISK::CLdmVolume* volume, char* text, uint32_t size);
uint32_t GetFirstLdmPlex(FDISK::CLdmVolume* volume, FDISK::CLdmPlex** plex);
uint32_t GetNextLdmPlex(FDISK::CLdmVolume* volume, FDISK::CLdmPlex** plex);
uint32_t GetLdmPlexInfo(FDISK::CLdmPlex* plex, FDISK::LDM_PLEX_INFO* info);
uint32_t GetFirstLdmPartition(FDISK::CLdmPlex* plex, FDISK::CLdmPartition** partition);
uint32_t GetNextLdmPartition(FDISK::CLdmPlex* plex, FDISK::CLdmPartition** partition);
uint32_t GetLdmPartitionInfo(FDISK::CLdmPartition* partition, FDISK::LDM_PART_INFO* info);
uint32_t GetLdmDisk(FDISK::CLdmPartition* partition, FDISK::CLdmDisk** disk);
uint32_t GetLdmDiskInfo(FDISK::CLdmDisk* disk, FDISK::LDM_DISK_INFO* info);
uint32_t GetLdmDiskRWBlock(FDISK::CLdmDisk* disk, FDISK::CDiskRWBlock** block, uint32_t* diskIndex);
uint32_t GetFirstLdmDiskPartition(FDISK::CLdmDisk* disk, FDISK::CLdmPartition** partition);
uint32_t GetNextLdmDiskPartition(FDISK::CLdmDisk* disk, FDISK::CLdmPartition** partition);
uint32_t GetLdmFdiskExtents(FDISK::CDynGroups* groups, uint32_t diskIndex,
                            FDISK::FDISK_EXTENTS* extents, uint32_t capacity);
uint32_t FormatLdm(void*, void*, void*, void*);
// request null asks for the largest size; result receives the request as
// it could be met (shift of the start and size, bytes).
uint32_t ResizeAndMoveLdmVolume(FDISK::CLdmVolume* volume, const FDISK::FDISK_RESIZE_MOVE* request,
                                bool testOnly, FDISK::FDISK_RESIZE_MOVE* result);
uint32_t DeleteLdmVolume(FDISK::CLdmVolume* volume);
}
