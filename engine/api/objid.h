// SPDX-License-Identifier: GPL-2.0-or-later
// ObjID_tag: names a disk or partition in a way that survives from one
// manager (step) to another, where object handles mean nothing: stored
// actions, restart-log records and file references carry it. It travels in
// API blocks and on disk, so the layout is binding.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"
#include "prim/guid.h"

enum : uint32_t {
  OBJID_PRIMARY = 0x1,
  OBJID_EXTENDED = 0x2,
  OBJID_ERROR_PARTITION = 0x4,
  OBJID_START64_VALID = 0x8,  // the 64-bit start is set
};

#pragma pack(push, 1)
struct ObjID_tag {
  le::U32 objType;  // 4 computer, 5 disk, 6 to 8 partition kinds
  le::U32 diskNumber;
  le::U32 partNumber;   // relative number of the partition
  le::U32 partStart32;  // older identifiers only; 0 in new ones
  uint8_t reserved16[8];
  le::U32 partFlags;    // OBJID_* bits
  le::U32 mbrId;        // disk signature
  GUID volumeTypeGuid;  // GPT partitions only
  GUID volumeGuid;      // GPT partitions only
  le::U64 partStart;
  GUID diskGuid;  // GPT disks and dynamic disks outside a volume group
  uint8_t reserved88[4];
  le::U32 originId;       // the root-model object a step's copy came from
  char vgMemberUuid[40];  // dynamic disks inside a logical volume group
  uint8_t reserved136[20];

  // The 64-bit start when it is marked valid or when the 32-bit start is
  // 0; otherwise the 32-bit start of an older identifier.
  uint64_t GetPartStart() const {
    if ((partFlags & OBJID_START64_VALID) || partStart32 == 0) return partStart;
    return partStart32;
  }
};
#pragma pack(pop)

static_assert(sizeof(ObjID_tag) == 156);
static_assert(offsetof(ObjID_tag, diskNumber) == 4);
static_assert(offsetof(ObjID_tag, partNumber) == 8);
static_assert(offsetof(ObjID_tag, partStart32) == 12);
static_assert(offsetof(ObjID_tag, partFlags) == 24);
static_assert(offsetof(ObjID_tag, mbrId) == 28);
static_assert(offsetof(ObjID_tag, volumeTypeGuid) == 32);
static_assert(offsetof(ObjID_tag, volumeGuid) == 48);
static_assert(offsetof(ObjID_tag, partStart) == 64);
static_assert(offsetof(ObjID_tag, diskGuid) == 72);
static_assert(offsetof(ObjID_tag, originId) == 92);
static_assert(offsetof(ObjID_tag, vgMemberUuid) == 96);
