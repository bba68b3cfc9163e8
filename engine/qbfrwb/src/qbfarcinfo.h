// SPDX-License-Identifier: GPL-2.0-or-later
// What the template builder needs to know of one archive of a disk backup:
// its kind and, for a disk archive, the source disk's style, geometry,
// model and identifier, or, for a partition archive, where the partition
// lay and how large it is. The values come from the caller's handle area
// of the archive header, whose records changed form with the 64-bit
// archive format.
#pragma once
#include <cstdint>

#include "engine/qbfrwb/src/qbflayout.h"
#include "polder/imghdr.h"

namespace QBF {

// The header's kind byte, as the builder treats it.
enum ArcKind : uint8_t {
  kArcPartition = 0,
  kArcDisk = 3,
  kArcDiskOther = 5,  // another archive of a disk backup: passed over
  kArcDiskWithFirstSector = 6,
  kArcDiskWithFirstTrack = 7,
  kArcFreeSpace = 9,  // passed over
};

enum ArcDiskStyle : uint32_t {
  kArcStyleMbr = 0,
  kArcStyleDynamic = 1,
  kArcStyleLvm = 2,
  kArcStyleGpt = 3,
};

inline constexpr uint32_t kArcDiskIdSize = 16;

struct ArcDiskInfo {
  uint32_t style = kArcStyleMbr;
  uint64_t cylinders = 0;
  uint32_t heads = 0;
  uint32_t sectors = 0;
  uint32_t sectorSize = 0;
  uint64_t totalSectors = 0;
  char model[kModelSize] = {};
  // The GPT disk GUID (GPT style), the dynamic disk's identifier (dynamic
  // style), else zero.
  uint8_t id[kArcDiskIdSize] = {};
};

struct ArcPartInfo {
  uint64_t newStart = 0;     // on the built disk
  uint64_t sourceStart = 0;  // on the backed-up disk
  uint32_t sectorSize = 0;
  uint64_t size = 0;  // sectors
  uint8_t fsCode = 0;
  uint64_t flags = 0;  // PINFO_* of the partition description
  // What the source's table said of the partition, where the record keeps
  // it (records of the current form): its MBR type byte, its GPT type and
  // unique GUIDs, and the sector of the boot record that names it (for a
  // logical partition, its extended boot record; 0: not known).
  bool hasIdentity = false;
  uint8_t mbrType = 0;
  uint8_t gptType[kArcDiskIdSize] = {};
  uint8_t partId[kArcDiskIdSize] = {};
  uint64_t bootRecord = 0;
};

struct ArcInfo {
  uint8_t kind = 0;
  uint32_t slot = 0;  // the part's layout entry
  ArcDiskInfo disk;   // disk kinds
  ArcPartInfo part;   // partition kind
};

// Fills `info` (cleared first) from an archive header. The header must
// hold its `header_size` bytes, and its handle area must hold every field
// read: JRV_E_INVALID_ARCHIVE otherwise; JRV_E_ARCHIVE_BAD_PARAM for a
// null argument. Kinds other than disk and partition set only the kind.
uint32_t GetQbfInfo(const polder::IMGHDR* header, ArcInfo* info);

}  // namespace QBF
