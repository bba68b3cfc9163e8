// SPDX-License-Identifier: GPL-2.0-or-later
// The dynamic-volume area of the partition information record
// (_PARTITION_INFO::dynamicVolumeInfo, 484 bytes at 0x6E9): what a caller
// reads about the group and the volume a piece belongs to. The area has
// one layout for a Windows dynamic (LDM) volume and another for an LVM2
// logical volume; the state word's LVM bit says which one is there.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/actblocks_part.h"
#include "prim/byteorder.h"
#include "prim/guid.h"

#pragma pack(push, 1)

struct DynVolumeInfoLdm {
  GUID diskGuid;
  char groupName[32];
  GUID groupGuid;
  le::U32 groupState;  // 1 ok, 3, or 2 for any other state of the group
  char volumeName[32];
  GUID volumeGuid;
  le::U32 layout;  // 1 simple, 2 multiple simple, 4 spanned, 8 striped, 16 mirrored, 32 RAID-5
  char layoutText[260];
  uint8_t unused[484 - 380];
};

struct DynVolumeInfoLvm {
  char groupName[32];
  char groupUuid[40];
  le::U32 groupState;
  char volumeName[32];
  char volumeUuid[40];
  char segmentName[32];
  char segmentUuid[40];
  le::U32 segmentType;  // 1 to 6, 0 for any other
  char segmentTypeText[260];
};

#pragma pack(pop)

inline constexpr size_t kDynVolumeInfoOffset = 0x6E9;
static_assert(offsetof(_PARTITION_INFO, dynamicVolumeInfo) == kDynVolumeInfoOffset);
static_assert(sizeof(DynVolumeInfoLdm) == sizeof(_PARTITION_INFO::dynamicVolumeInfo));
static_assert(sizeof(DynVolumeInfoLvm) == sizeof(_PARTITION_INFO::dynamicVolumeInfo));
static_assert(kDynVolumeInfoOffset + offsetof(DynVolumeInfoLdm, groupName) == 0x6F9);
static_assert(kDynVolumeInfoOffset + offsetof(DynVolumeInfoLdm, groupGuid) == 0x719);
static_assert(kDynVolumeInfoOffset + offsetof(DynVolumeInfoLdm, groupState) == 0x729);
static_assert(kDynVolumeInfoOffset + offsetof(DynVolumeInfoLdm, volumeName) == 0x72D);
static_assert(kDynVolumeInfoOffset + offsetof(DynVolumeInfoLdm, volumeGuid) == 0x74D);
static_assert(kDynVolumeInfoOffset + offsetof(DynVolumeInfoLdm, layout) == 0x75D);
static_assert(kDynVolumeInfoOffset + offsetof(DynVolumeInfoLdm, layoutText) == 0x761);
static_assert(kDynVolumeInfoOffset + offsetof(DynVolumeInfoLvm, groupUuid) == 0x709);
static_assert(kDynVolumeInfoOffset + offsetof(DynVolumeInfoLvm, groupState) == 0x731);
static_assert(kDynVolumeInfoOffset + offsetof(DynVolumeInfoLvm, volumeName) == 0x735);
static_assert(kDynVolumeInfoOffset + offsetof(DynVolumeInfoLvm, volumeUuid) == 0x755);
static_assert(kDynVolumeInfoOffset + offsetof(DynVolumeInfoLvm, segmentName) == 0x77D);
static_assert(kDynVolumeInfoOffset + offsetof(DynVolumeInfoLvm, segmentUuid) == 0x79D);
static_assert(kDynVolumeInfoOffset + offsetof(DynVolumeInfoLvm, segmentType) == 0x7C5);
static_assert(kDynVolumeInfoOffset + offsetof(DynVolumeInfoLvm, segmentTypeText) == 0x7C9);
