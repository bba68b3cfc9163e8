// SPDX-License-Identifier: GPL-2.0-or-later
// The on-disk records of exFAT that a format writes: the main boot sector
// and the three entries of a new root folder. All fields little-endian.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

namespace omvl::exfat {

#pragma pack(push, 1)

// Sector 0 of each boot region (the main one at sector 0, its backup at
// sector 12). Sectors larger than 512 bytes carry nothing beyond it.
struct BootSector {
  uint8_t jump[3];
  char fsName[8];  // "EXFAT   "
  uint8_t mustBeZero[53];
  le::U64 partitionOffset;  // the volume's first sector on its disk
  le::U64 volumeLength;     // sectors
  le::U32 fatOffset;        // sectors
  le::U32 fatLength;        // sectors
  le::U32 clusterHeapOffset;
  le::U32 clusterCount;
  le::U32 rootCluster;
  le::U32 serial;
  le::U16 revision;
  le::U16 volumeFlags;
  uint8_t bytesPerSectorShift;
  uint8_t sectorsPerClusterShift;
  uint8_t numberOfFats;
  uint8_t driveSelect;
  uint8_t percentInUse;
  uint8_t reserved[7];
  uint8_t bootCode[390];
  le::U16 signature;  // 0xAA55
};
static_assert(sizeof(BootSector) == 512);
static_assert(offsetof(BootSector, partitionOffset) == 64);
static_assert(offsetof(BootSector, volumeFlags) == 106);
static_assert(offsetof(BootSector, percentInUse) == 112);
static_assert(offsetof(BootSector, bootCode) == 120);

// Entry types of the root folder's fixed entries (in use: bit 7 set).
constexpr uint8_t kEntryBitmap = 0x81;
constexpr uint8_t kEntryUpCase = 0x82;
constexpr uint8_t kEntryLabel = 0x83;

constexpr size_t kLabelChars = 11;

struct LabelEntry {
  uint8_t type;  // kEntryLabel
  uint8_t characterCount;
  le::U16 label[kLabelChars];
  uint8_t reserved[8];
};
static_assert(sizeof(LabelEntry) == 32);

struct BitmapEntry {
  uint8_t type;   // kEntryBitmap
  uint8_t flags;  // 0: the bitmap of the first (only) FAT
  uint8_t reserved[18];
  le::U32 firstCluster;
  le::U64 dataLength;
};
static_assert(sizeof(BitmapEntry) == 32 && offsetof(BitmapEntry, firstCluster) == 20);

struct UpCaseEntry {
  uint8_t type;  // kEntryUpCase
  uint8_t reserved1[3];
  le::U32 tableChecksum;
  uint8_t reserved2[12];
  le::U32 firstCluster;
  le::U64 dataLength;
};
static_assert(sizeof(UpCaseEntry) == 32 && offsetof(UpCaseEntry, firstCluster) == 20);

#pragma pack(pop)

// A boot region: the boot sector, eight extended boot sectors, the OEM
// parameters, a reserved sector and the checksum sector.
constexpr uint32_t kBootRegionSectors = 12;
constexpr uint32_t kBackupBootSector = 12;
// The FAT never starts before both boot regions.
constexpr uint32_t kMinFatOffset = 24;
// FAT entries 0 and 1 are not clusters; the heap starts at cluster 2.
constexpr uint32_t kFirstCluster = 2;
constexpr uint32_t kMediaEntry = 0xFFFFFFF8;
constexpr uint32_t kEndOfChain = 0xFFFFFFFF;
// The largest cluster count the FAT can address.
constexpr uint32_t kMaxClusters = 0xFFFFFFF5;
constexpr uint32_t kMaxClusterShift = 25;  // 32 MiB

}  // namespace omvl::exfat
