// SPDX-License-Identifier: GPL-2.0-or-later
// _DISK_INFO: the disk information record that the engine returns for a
// disk (action 17) and copies into archives, where the archive database
// reads it back out of its text form. It crosses the engine API and lives
// in archive files, so the layout is binding: packed little-endian fields,
// checked below. Handles are ids of the engine-wide handle table.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/objid.h"
#include "engine/api/vdlocator.h"
#include "prim/byteorder.h"

// Disk property bits of the 24-bit field `properties` (bit 0 is bit 0 of
// its first byte).
enum : uint32_t {
  DINFO_LVM = 1u << 0,
  DINFO_DYNAMIC = 1u << 1,
  DINFO_GPT = 1u << 2,
  DINFO_APT = 1u << 3,
  DINFO_VIRTUAL = 1u << 4,
  DINFO_REMOVABLE = 1u << 5,
  DINFO_OFFLINE = 1u << 6,
  DINFO_HAS_ACTIVE = 1u << 8,
  DINFO_EMPTY = 1u << 9,
  DINFO_HAS_EXTENDED = 1u << 10,
  DINFO_UNALIGNED = 1u << 11,
  DINFO_CAN_CREATE = 1u << 12,
  DINFO_CAN_CREATE_CALLED = 1u << 13,
  DINFO_CAN_CREATE_BY_HFS = 1u << 14,
  DINFO_HOTPLUG = 1u << 15,
  DINFO_WD_ADV = 1u << 16,
  DINFO_WD_ALIGN = 1u << 17,
  DINFO_HAS_IDENTITY = 1u << 18,
  DINFO_MBR_ABSENT = 1u << 19,
  DINFO_READ_ONLY = 1u << 20,
  DINFO_THROTTLED = 1u << 21,
  DINFO_CORESTORAGE = 1u << 22,
  DINFO_SSD = 1u << 23,
};

#pragma pack(push, 1)
struct _DISK_INFO {
  le::U32 zero;
  le::U64 handle;  // the disk; the caller of action 17 puts it here
  ObjID_tag id;
  le::U64 secondHandle;  // input: a second disk whose size goes to secondSize
  ObjID_tag secondId;    // input: used when secondHandle is 0
  le::U32 inputFlags;    // bit 2: add the EFI size to an MBR disk's minimum
  le::U32 diskNumber;
  le::U32 biosNumber;  // diskNumber + 128
  le::U64 cylinders;
  le::U32 heads;
  le::U32 sectorsPerTrack;
  le::U32 bytesPerSector;
  le::U32 cylinderSize;   // heads x sectors per track
  le::U64 size;           // sectors
  le::U64 deviceSectors;  // at least `size`
  le::U64 minSize;
  le::U64 secondSize;
  le::U16 osDrive;        // 1-based place in the platform's drive table
  uint8_t properties[3];  // DINFO_*
  uint8_t reserved405[5];
  le::U32 partitions;  // primary plus logical, 0 when offline
  le::U32 mbrSignature;
  uint8_t styleInfo[16];  // MBR: primary and logical counts; GPT: the disk GUID
  le::U32 gptRetained;
  uint8_t groupId[16];      // dynamic disk GUID, or the start of an LVM UUID
  le::U32 dynamicRetained;  // bytes 16-19 of an LVM UUID
  uint8_t groupIdTail[20];  // the rest of an LVM UUID
  _VIRTUAL_DRIVE_LOCATOR locator;
  uint8_t basicInfo[393];  // the image's basic information (_VIRTUAL_DRIVE_BASIC_INFO)
  le::U64 timeStamp;
  uint8_t remoteAgent;  // bit 0: a disk of the remote agent
  uint8_t reserved2735[3];
  uint8_t actionFlags[16];  // ACT_FLAGS
  char serialNumber[20];
  char model[40];
  char firmware[40];
  char devicePath[256];
};
#pragma pack(pop)

static_assert(sizeof(_DISK_INFO) == 3110);
static_assert(offsetof(_DISK_INFO, handle) == 4);
static_assert(offsetof(_DISK_INFO, id) == 12);
static_assert(offsetof(_DISK_INFO, secondHandle) == 168);
static_assert(offsetof(_DISK_INFO, inputFlags) == 332);
static_assert(offsetof(_DISK_INFO, diskNumber) == 336);
static_assert(offsetof(_DISK_INFO, cylinders) == 344);
static_assert(offsetof(_DISK_INFO, heads) == 352);
static_assert(offsetof(_DISK_INFO, sectorsPerTrack) == 356);
static_assert(offsetof(_DISK_INFO, cylinderSize) == 364);
static_assert(offsetof(_DISK_INFO, size) == 368);
static_assert(offsetof(_DISK_INFO, deviceSectors) == 376);
static_assert(offsetof(_DISK_INFO, osDrive) == 400);
static_assert(offsetof(_DISK_INFO, properties) == 402);
static_assert(offsetof(_DISK_INFO, partitions) == 410);
static_assert(offsetof(_DISK_INFO, mbrSignature) == 414);
static_assert(offsetof(_DISK_INFO, gptRetained) == 434);
static_assert(offsetof(_DISK_INFO, groupId) == 438);
static_assert(offsetof(_DISK_INFO, dynamicRetained) == 454);
static_assert(offsetof(_DISK_INFO, locator) == 478);
static_assert(offsetof(_DISK_INFO, basicInfo) == 2333);
static_assert(offsetof(_DISK_INFO, timeStamp) == 2726);
static_assert(offsetof(_DISK_INFO, remoteAgent) == 2734);
static_assert(offsetof(_DISK_INFO, actionFlags) == 2738);
static_assert(offsetof(_DISK_INFO, serialNumber) == 2754);
static_assert(offsetof(_DISK_INFO, model) == 2774);
static_assert(offsetof(_DISK_INFO, firmware) == 2814);
static_assert(offsetof(_DISK_INFO, devicePath) == 2854);
