// SPDX-License-Identifier: GPL-2.0-or-later
// The reference record ("VDr:"): one entry of a chain's table of contents,
// kept in the base archive's index file for the base and for every
// increment. It is the only place that says whether an archive is pinned.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/stub1/vdarc/vdarc.h"
#include "prim/byteorder.h"

namespace VD_Arc {

// Bits of `VDArcRef::flags`.
enum : uint8_t {
  VDREF_DELETED = 0x01,  // every reader passes the record over
  VDREF_INCREMENT = 0x02,
  VDREF_FILE_LEVEL = 0x04,  // archive flag VDARC_FILE_LEVEL
  VDREF_PINNED = 0x08,
  VDREF_DEDUP = 0x10,      // archive flag VDARC_DEDUP
  VDREF_META_ONLY = 0x20,  // archive flag VDARC_META_ONLY
};

#pragma pack(push, 1)
struct VDArcRef {
  uint8_t head[32];  // the index record head; filled when written
  le::U32 version;   // kVDArcRefVersion
  le::U32 engineVersion;
  uint8_t flags;  // VDREF_*
  uint8_t reserved41[3];
  _VDArcID ownId;
  _VDArcID parentId;  // increments only
  le::U32 incrNumber;
  le::U32 parentIncrNumber;  // increments only
  uint8_t reserved2436[4];
  char name[80];
  char comment[512];
  le::I64 createTime;
  uint8_t reserved3040[128];
};
#pragma pack(pop)

inline constexpr uint32_t kVDArcRefSize = 3168;

static_assert(sizeof(VDArcRef) == kVDArcRefSize);
static_assert(offsetof(VDArcRef, version) == 32);
static_assert(offsetof(VDArcRef, engineVersion) == 36);
static_assert(offsetof(VDArcRef, flags) == 40);
static_assert(offsetof(VDArcRef, ownId) == 44);
static_assert(offsetof(VDArcRef, parentId) == 1236);
static_assert(offsetof(VDArcRef, incrNumber) == 2428);
static_assert(offsetof(VDArcRef, parentIncrNumber) == 2432);
static_assert(offsetof(VDArcRef, name) == 2440);
static_assert(offsetof(VDArcRef, comment) == 2520);
static_assert(offsetof(VDArcRef, createTime) == 3032);
static_assert(offsetof(VDArcRef, reserved3040) == 3040);

// The order of a chain's references in memory: by increment number. A list
// inserts a new reference before the first one this is true of, so of two
// with the same number the one read last comes first.
inline bool operator>(const VDArcRef& left, const VDArcRef& right) {
  return left.incrNumber >= right.incrNumber;
}

}  // namespace VD_Arc
