// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide read/write statistic: the raw sector I/O and the RW
// blocks add their times and byte counts, the progress object turns them
// into rates.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

enum : uint16_t {
  RWSTAT_ATTACH_TO_PROGRESS = 0x0001,
  RWSTAT_ALL_DRIVES = 0x0002,
};

#pragma pack(push, 1)
struct rwstat_ {
  uint8_t readDrive;  // 0x80 + disk number whose reads are counted
  uint8_t writeDrive;
  le::U16 flags;
  le::U32 readTime;  // hundredths of a second
  le::U64 bytesRead;
  le::U32 writeTime;  // hundredths of a second
  le::U64 bytesWritten;
  le::U64 totalBytes;
  le::U64 processedBytes;
  le::U32 reserved;
  le::U32 startTime;  // seconds since 1970
  le::U32 tag;        // nonzero while the record is in use
};
#pragma pack(pop)
static_assert(sizeof(rwstat_) == 56);
static_assert(offsetof(rwstat_, readTime) == 4);
static_assert(offsetof(rwstat_, writeTime) == 16);
static_assert(offsetof(rwstat_, bytesWritten) == 20);
static_assert(offsetof(rwstat_, startTime) == 0x30);
static_assert(offsetof(rwstat_, tag) == 0x34);

extern rwstat_ RWStat;
