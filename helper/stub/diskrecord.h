// SPDX-License-Identifier: GPL-2.0-or-later
// The disk record the driver publishes for every disk that carries a Mac
// partition followed by a Windows partition: 388 bytes, little-endian,
// packed, sent as an array without header. Sizes are in bytes; the Mac side
// is "left", the Windows side "right".
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

enum : uint32_t {
  DISK_FLAG_CORESTORAGE = 0x1,  // the Mac partition is a CoreStorage physical volume
  DISK_FLAG_BAD_LAYOUT = 0x2,   // the layout must be repaired before anything else
  DISK_FLAG_MSR_TYPE = 0x4,     // the Windows partition carries the reserved type
  // An operation that a crash or power cut interrupted waits on the disk
  // (its restart record stands in sector 0): nothing else may be done to
  // it before a scan that is allowed to continue it has finished it. The
  // record may carry no other field than the number, size and name.
  DISK_FLAG_PENDING = 0x8,
  // A disk the scan saw and does not offer, sent to the application after
  // the offered ones so that it can say why: the record carries the
  // number, size and name, and the reason in the two label fields (the
  // text goes on from leftLabel into rightLabel, each field holding whole
  // UTF-8 characters and its NUL). Never published: no operation takes it.
  DISK_FLAG_REFUSED = 0x10,
};

struct DiskRecord {
  le::U32 flags;
  le::U32 number;  // engine disk number
  char name[80];   // model number, NUL-terminated
  le::U64 size;
  le::U64 leftSize;
  le::U64 leftMinSize;
  le::U64 leftMaxSize;
  char leftLabel[128];
  le::U64 rightSize;
  char rightLabel[128];
  le::U32 lvDiskNumber;  // disk of the matched CoreStorage logical volume, 0 when none
};
static_assert(sizeof(DiskRecord) == 388);
static_assert(alignof(DiskRecord) == 1);
static_assert(offsetof(DiskRecord, number) == 4 && offsetof(DiskRecord, name) == 8);
static_assert(offsetof(DiskRecord, size) == 88 && offsetof(DiskRecord, leftSize) == 96);
static_assert(offsetof(DiskRecord, leftMinSize) == 104 && offsetof(DiskRecord, leftMaxSize) == 112);
static_assert(offsetof(DiskRecord, leftLabel) == 120 && offsetof(DiskRecord, rightSize) == 248);
static_assert(offsetof(DiskRecord, rightLabel) == 256 && offsetof(DiskRecord, lvDiskNumber) == 384);
