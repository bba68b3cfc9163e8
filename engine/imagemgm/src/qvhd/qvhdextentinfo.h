// SPDX-License-Identifier: GPL-2.0-or-later
// The records that describe one QVHD extent: the extent-info record "Qei:"
// in the image's main file (followed there by the data file's name and the
// first level of the block index) and the extent-descriptor record "Qed:"
// that starts the extent's data file and every further part of it. Both
// come from files and are untrusted until their heads and checksums are
// checked by whoever reads them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/imagemgm/src/qvhd/qvhdblock.h"

namespace VIM {

#pragma pack(push, 1)
struct QVHD_ExtentInfo {
  QvhdRecordHead Head;  // "Qei:", ordinal = extent index + 1, head checksum only
  uint8_t Identifier[16];
  le::U64 FirstSector;
  le::U64 Capacity;  // sectors
  le::U64 UsedEnd;   // append position of the data file at the last store
  le::U64 AllocatedBlocks;
  le::U64 MaxPartSize;
  le::U64 PartsInfoPosition;  // latest "Qpi:" record in the main file
  le::U32 PartCount;
  le::U32 ExtentIndex;
  le::U32 SectorSize;
  le::U32 BlockSize;
  le::U32 ExtentFlags;
  le::U32 Reserved1;
  le::U32 EntriesPerRecord;  // 1024
  le::U32 NameLength;        // terminating zero included
  le::U32 Reserved2;         // both added to the table position; always 0 here
  le::U32 Reserved3;
  le::U64 TableSize;  // bytes of the first-level index table
};

struct QVHD_ExtentDescriptor {
  QvhdRecordHead Head;  // "Qed:", ordinal 1, both checksums
  uint8_t Identifier[16];
  uint8_t Reserved1[8];
  le::U64 Capacity;
  le::U32 ExtentIndex;
  le::U32 SectorSize;
  le::U32 BlockSize;
  le::U32 ExtentFlags;
  le::U32 Reserved2;
  le::U32 CompressionType;
  le::U32 CompressionLevel;
  le::U32 CipherType;
  le::U32 KeyBlobSize;  // 0 without cipher; the blob follows the record
  le::U32 Reserved3;
};
#pragma pack(pop)
static_assert(sizeof(QVHD_ExtentInfo) == 144 && offsetof(QVHD_ExtentInfo, UsedEnd) == 64 &&
              offsetof(QVHD_ExtentInfo, PartCount) == 96 &&
              offsetof(QVHD_ExtentInfo, ExtentFlags) == 112 &&
              offsetof(QVHD_ExtentInfo, NameLength) == 124 &&
              offsetof(QVHD_ExtentInfo, TableSize) == 136);
static_assert(sizeof(QVHD_ExtentDescriptor) == 104 &&
              offsetof(QVHD_ExtentDescriptor, Capacity) == 56 &&
              offsetof(QVHD_ExtentDescriptor, CompressionType) == 84 &&
              offsetof(QVHD_ExtentDescriptor, KeyBlobSize) == 96);

inline constexpr char kQvhdExtentInfoSignature[4] = {'Q', 'e', 'i', ':'};
inline constexpr char kQvhdExtentDescriptorSignature[4] = {'Q', 'e', 'd', ':'};
// Extent flags, handed to every block as its block flags.
inline constexpr uint32_t QVHD_EXTENT_UNPACKED = 0x2;     // fixed slots, loaded whole
inline constexpr uint32_t QVHD_EXTENT_FIXED_SLOTS = 0x4;  // fixed slots of the buffer size
inline constexpr uint32_t QVHD_EXTENT_PACKING_HEAD = 0x10000;
inline constexpr uint32_t kQvhdEntriesPerIndexRecord = 1024;
inline constexpr uint32_t kQvhdMaxExtents = 1000;

// The data file's path for extent `index` of the main file `mainPath`: the
// main path without the extension of its last component, "_e", the index
// in two digits (three from 100 on) and ".qbe". Its length; 0 for an index
// of 1000 or more or no path. With `out`, the path and a terminator are
// written there (length + 1 bytes).
uint32_t CreateExtentName(const char* mainPath, uint32_t index, char* out);

// Checks the 144 bytes of extent `index`'s info record as read from the
// main file: head, head checksum, sector and block size, a name and a
// table. The name and the table must also lie inside the record's data, so
// that a damaged length never makes the reader allocate or read beyond the
// record. 0 or VIM_E_INVALID_IMAGE.
uint32_t CheckExtentInfo(const QVHD_ExtentInfo& info, uint32_t index);

// Checks a descriptor record read whole (`length` bytes from the data
// file's start): head, both checksums, and a key blob inside the data.
// 0 or VIM_E_INVALID_IMAGE.
uint32_t CheckExtentDescriptor(const uint8_t* record, uint32_t length);

}  // namespace VIM
