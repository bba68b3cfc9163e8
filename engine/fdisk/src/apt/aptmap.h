// SPDX-License-Identifier: GPL-2.0-or-later
// The Apple partition map on disk: the driver descriptor block (block 0)
// and one map entry per 512-byte block from block 1, all big-endian; the
// conversion of entries to and from the style-independent layout, the
// reader and writer branches and formatting an empty disk with a new map.
//
// The map area is the first 32 KiB of the disk: block 0 and at most 63
// entry blocks, always counted in 512-byte blocks whatever the sector size.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/fdisk/diskrwblock.h"
#include "engine/fdisk/dlrecords.h"
#include "prim/byteorder.h"

namespace OMVL {
class CMemoryManager;
}

namespace FDISK {

#pragma pack(push, 1)
// Driver descriptor map, block 0.
struct t_Ddm {
  be::U16 sbSig;  // kDdmSignature
  be::U16 sbBlkSize;
  be::U32 sbBlkCount;
  be::U16 sbDevType;
  be::U16 sbDevId;
  uint8_t sbData[4];
  be::U16 sbDrvrCount;
  uint8_t rest[494];
};

// One partition map entry, one per block from block 1.
struct t_Apt {
  be::U16 pmSig;  // kAptSignature
  be::U16 pmSigPad;
  be::U32 pmMapBlkCnt;
  be::U32 pmPyPartStart;
  be::U32 pmPartBlkCnt;
  char pmPartName[32];
  char pmParType[32];
  be::U32 pmLgDataStart;
  be::U32 pmDataCnt;
  be::U32 pmPartStatus;
  be::U32 pmLgBootStart;
  be::U32 pmBootSize;
  be::U32 pmBootAddr;
  be::U32 pmBootAddr2;
  be::U32 pmBootEntry;
  be::U32 pmBootEntry2;
  be::U32 pmBootCksum;
  char pmProcessor[16];
  uint8_t rest[376];
};
#pragma pack(pop)

static_assert(sizeof(t_Ddm) == 512);
static_assert(offsetof(t_Ddm, sbBlkCount) == 4);
static_assert(offsetof(t_Ddm, sbDrvrCount) == 16);
static_assert(sizeof(t_Apt) == 512);
static_assert(offsetof(t_Apt, pmMapBlkCnt) == 4);
static_assert(offsetof(t_Apt, pmPyPartStart) == 8);
static_assert(offsetof(t_Apt, pmPartBlkCnt) == 12);
static_assert(offsetof(t_Apt, pmPartName) == 16);
static_assert(offsetof(t_Apt, pmParType) == 48);
static_assert(offsetof(t_Apt, pmLgDataStart) == 80);
static_assert(offsetof(t_Apt, pmBootAddr2) == 104);
static_assert(offsetof(t_Apt, pmBootCksum) == 116);
static_assert(offsetof(t_Apt, pmProcessor) == 120);

inline constexpr uint16_t kDdmSignature = 0x4552;  // "ER"
inline constexpr uint16_t kDdmOldSignature = 1;    // accepted when reading
inline constexpr uint16_t kAptSignature = 0x504D;  // "PM"
inline constexpr uint32_t kAptBlockSize = 512;
inline constexpr uint32_t kAptMapBytes = 32768;  // block 0 and 63 entry blocks
inline constexpr uint32_t kAptMaxEntries = 63;
inline constexpr uint64_t kAptLimitBytes = 0x20000000000ull;  // 2^32 blocks of 512 bytes
inline constexpr char kAptMapType[] = "Apple_partition_map";
inline constexpr char kAptFreeType[] = "Apple_Free";
inline constexpr char kAptVoidType[] = "Apple_VOID";

// The length of a map text: max minus its trailing blanks and zero bytes.
uint32_t MacStringLen(const char* text, uint32_t max);
// A map entry as a layout record (the caller numbers it).
void TranslateAptPartition(const t_Apt* entry, PARTITION_INFORMATION_EX* partition,
                           OMVL::CMemoryManager* mm);
// A layout record as a map entry.
void FillAptPartitionEntry(t_Apt* entry, const PARTITION_INFORMATION_EX* partition,
                           OMVL::CMemoryManager* mm);

// Reads the map when sector 0 holds none of an MBR. *found is false when
// the disk carries no acceptable map (the caller keeps its MBR view);
// otherwise the layout is in *buffer (grown from mm as needed).
uint32_t ReadAptLayout(CDiskRWBlock* disk, OMVL::CMemoryManager* mm, const DISK_INFORMATION* info,
                       bool* found, DRIVE_LAYOUT_INFORMATION_EX** buffer, uint32_t* size);
// Writes a layout of style 128 as the disk's map, sorted by start with
// free entries in the gaps. 87, with nothing written, for a layout the map
// cannot hold.
uint32_t WriteAptLayout(CDiskRWBlock* disk, OMVL::CMemoryManager* mm, const DISK_INFORMATION* info,
                        const DRIVE_LAYOUT_INFORMATION_EX* layout);
// A new map that holds only itself and one free entry for the rest.
uint32_t FormatAptBasicDiskInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                               const DISK_INFORMATION* info,
                               const DRIVE_LAYOUT_INFORMATION* table = nullptr);

}  // namespace FDISK
