// SPDX-License-Identifier: GPL-2.0-or-later
// On-disk records of the FAT file systems: boot sector with its BIOS
// parameter block, the FAT32 FSInfo sector, and the 32-byte directory
// entries (short entries and the long-name slots that precede them).
#pragma once
#include <cstddef>
#include <cstdint>
#include "prim/byteorder.h"

namespace omvl::fat {

#pragma pack(push, 1)
// Fields shared by every FAT boot sector (offsets 0..35).
struct BootCommon {
  uint8_t jump[3];
  uint8_t oemName[8];
  le::U16 bytesPerSector;     // 11
  uint8_t sectorsPerCluster;  // 13
  le::U16 reservedSectors;    // 14
  uint8_t numFats;            // 16
  le::U16 rootEntries;        // 17
  le::U16 totalSectors16;     // 19
  uint8_t media;              // 21
  le::U16 fatSize16;          // 22
  le::U16 sectorsPerTrack;    // 24
  le::U16 heads;              // 26
  le::U32 hiddenSectors;      // 28
  le::U32 totalSectors32;     // 32
};
static_assert(sizeof(BootCommon) == 36);
static_assert(offsetof(BootCommon, hiddenSectors) == 28 && offsetof(BootCommon, media) == 21);

// The extended fields that follow: at 36 on FAT12/16, at 64 on FAT32.
struct BootExt {
  uint8_t driveNumber;
  uint8_t flags;      // bit 0: the volume was not cleanly unmounted
  uint8_t signature;  // 0x29 when the three fields below are valid
  le::U32 serial;
  uint8_t label[11];
  uint8_t fsType[8];
};
static_assert(sizeof(BootExt) == 26);

struct Boot16 {
  BootCommon bpb;
  BootExt ext;  // 36
};
static_assert(offsetof(Boot16, ext) == 36 && sizeof(Boot16) == 62);

struct Boot32 {
  BootCommon bpb;
  le::U32 fatSize32;         // 36
  le::U16 extFlags;          // 40: bit 7 mirroring off, bits 0-3 active FAT
  le::U16 version;           // 42
  le::U32 rootCluster;       // 44
  le::U16 fsInfoSector;      // 48
  le::U16 backupBootSector;  // 50
  uint8_t reserved[12];
  BootExt ext;  // 64
};
static_assert(offsetof(Boot32, rootCluster) == 44 && offsetof(Boot32, ext) == 64);
static_assert(sizeof(Boot32) == 90);

struct FsInfoSector {
  le::U32 leadSignature;  // 0x41615252
  uint8_t reserved1[480];
  le::U32 structSignature;  // 484: 0x61417272
  le::U32 freeCount;        // 488: 0xFFFFFFFF when unknown
  le::U32 nextFree;         // 492: 0xFFFFFFFF when unknown
  uint8_t reserved2[12];
  le::U32 trailSignature;  // 508: 0xAA550000
};
static_assert(sizeof(FsInfoSector) == 512 && offsetof(FsInfoSector, freeCount) == 488);

struct RawDirEntry {
  uint8_t name[11];
  uint8_t attr;          // 11
  uint8_t ntCase;        // 12: bit 3 base, bit 4 extension in lower case
  uint8_t createTenths;  // 13: 10 ms units, 0..199
  le::U16 createTime;    // 14
  le::U16 createDate;    // 16
  le::U16 accessDate;    // 18
  le::U16 clusterHigh;   // 20
  le::U16 modifyTime;    // 22
  le::U16 modifyDate;    // 24
  le::U16 clusterLow;    // 26
  le::U32 size;          // 28
};
static_assert(sizeof(RawDirEntry) == 32 && offsetof(RawDirEntry, clusterLow) == 26);

struct LfnEntry {
  uint8_t order;  // 1-based; 0x40 marks the last (first stored) slot
  uint8_t name1[10];
  uint8_t attr;  // 0x0F
  uint8_t type;  // 0
  uint8_t checksum;
  uint8_t name2[12];
  le::U16 cluster;  // 0
  uint8_t name3[4];
};
static_assert(sizeof(LfnEntry) == 32 && offsetof(LfnEntry, checksum) == 13);
static_assert(offsetof(LfnEntry, name2) == 14 && offsetof(LfnEntry, name3) == 28);
#pragma pack(pop)

inline constexpr uint32_t kDirEntrySize = 32;
inline constexpr uint32_t kLfnChars = 13;  // UTF-16 units per long-name slot
inline constexpr uint32_t kMaxNameUnits = 255;
// A folder holds at most 65536 entries (2 MiB).
inline constexpr uint32_t kMaxDirBytes = 65536 * kDirEntrySize;

inline constexpr uint8_t ATTR_READONLY = 0x01, ATTR_HIDDEN = 0x02, ATTR_SYSTEM = 0x04,
                         ATTR_LABEL = 0x08, ATTR_DIR = 0x10, ATTR_ARCHIVE = 0x20, ATTR_LFN = 0x0F;
inline constexpr uint8_t CASE_LOWER_BASE = 0x08, CASE_LOWER_EXT = 0x10;
inline constexpr uint8_t SLOT_FREE = 0xE5, SLOT_END = 0x00, LFN_LAST = 0x40;

// The boot code of a volume that does not boot: halt.
inline constexpr uint8_t kHaltCode[4] = {0xFA, 0xF4, 0xEB, 0xFD};

inline constexpr uint32_t kFsInfoLead = 0x41615252, kFsInfoStruct = 0x61417272,
                          kFsInfoTrail = 0xAA550000;

// Whether the extended boot fields (drive, flags, serial) are there: the
// signature 0x29 (with label and type) or 0x28 (without).
inline bool HasExtFields(const uint8_t* ext) { return ext[2] == 0x28 || ext[2] == 0x29; }

inline uint32_t EntryCluster(const RawDirEntry& e, bool fat32) {
  return (fat32 ? uint32_t(uint16_t(e.clusterHigh)) << 16 : 0) | uint16_t(e.clusterLow);
}
inline void SetEntryCluster(RawDirEntry* e, uint32_t cluster, bool fat32) {
  e->clusterLow = uint16_t(cluster & 0xFFFF);
  if (fat32) e->clusterHigh = uint16_t(cluster >> 16);
}

}  // namespace omvl::fat
