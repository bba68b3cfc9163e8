// SPDX-License-Identifier: GPL-2.0-or-later
// The records of a zip archive as the archive writer lays them down: the
// local header before each entry's data, the central directory entries,
// and the end records (the classic one, and the 64-bit ones an archive
// needs past 4 GiB or 65,535 entries). All fields little-endian.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

namespace omvl::zip {

inline constexpr uint32_t kLocalSignature = 0x04034B50, kCentralSignature = 0x02014B50,
                          kEndSignature = 0x06054B50, kEnd64Signature = 0x06064B50,
                          kLocator64Signature = 0x07064B50;
// Version 2.0 reads deflate and folders; 4.5 the 64-bit fields.
inline constexpr uint16_t kVersion20 = 20, kVersion45 = 45;
inline constexpr uint16_t kMethodStored = 0, kMethodDeflated = 8;
// Bit 11: names and comment are UTF-8.
inline constexpr uint16_t kFlagUtf8 = 0x0800;
inline constexpr uint16_t kExtraZip64 = 0x0001;
// An extra field every reader skips: it keeps the room of a 64-bit field
// in a local header whose entry turned out small.
inline constexpr uint16_t kExtraPadding = 0xA220;
inline constexpr uint32_t kMax32 = 0xFFFFFFFF;
inline constexpr uint16_t kMax16 = 0xFFFF;

#pragma pack(push, 1)
struct LocalHeader {
  le::U32 signature;
  le::U16 versionNeeded;
  le::U16 flags;
  le::U16 method;
  le::U16 dosTime;
  le::U16 dosDate;
  le::U32 crc;
  le::U32 compressedSize;
  le::U32 size;
  le::U16 nameLength;
  le::U16 extraLength;
};
static_assert(sizeof(LocalHeader) == 30);
static_assert(offsetof(LocalHeader, dosTime) == 10 && offsetof(LocalHeader, crc) == 14);

// The 64-bit sizes of a local header; in a central entry only the fields
// whose 32-bit value is all ones follow, in this order, then the offset.
struct Zip64Local {
  le::U16 tag;
  le::U16 length;
  le::U64 size;
  le::U64 compressedSize;
};
static_assert(sizeof(Zip64Local) == 20);

struct CentralHeader {
  le::U32 signature;
  le::U16 versionMadeBy;
  le::U16 versionNeeded;
  le::U16 flags;
  le::U16 method;
  le::U16 dosTime;
  le::U16 dosDate;
  le::U32 crc;
  le::U32 compressedSize;
  le::U32 size;
  le::U16 nameLength;
  le::U16 extraLength;
  le::U16 commentLength;
  le::U16 diskStart;
  le::U16 internalAttributes;
  le::U32 externalAttributes;
  le::U32 localOffset;
};
static_assert(sizeof(CentralHeader) == 46);
static_assert(offsetof(CentralHeader, externalAttributes) == 38);

struct EndRecord {
  le::U32 signature;
  le::U16 diskNumber;
  le::U16 directoryDisk;
  le::U16 entriesHere;
  le::U16 entries;
  le::U32 directorySize;
  le::U32 directoryOffset;
  le::U16 commentLength;
};
static_assert(sizeof(EndRecord) == 22);

struct End64Record {
  le::U32 signature;
  le::U64 recordSize;  // of what follows this field
  le::U16 versionMadeBy;
  le::U16 versionNeeded;
  le::U32 diskNumber;
  le::U32 directoryDisk;
  le::U64 entriesHere;
  le::U64 entries;
  le::U64 directorySize;
  le::U64 directoryOffset;
};
static_assert(sizeof(End64Record) == 56);

struct End64Locator {
  le::U32 signature;
  le::U32 directoryDisk;
  le::U64 end64Offset;
  le::U32 disks;
};
static_assert(sizeof(End64Locator) == 20);
#pragma pack(pop)

}  // namespace omvl::zip
