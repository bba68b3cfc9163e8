// SPDX-License-Identifier: GPL-2.0-or-later
// The VHDX on-disk records: the file type identifier, the two headers, the
// region table, the metadata table and its items, the block allocation
// table entry and the log's entries. Every integer is little-endian; GUIDs
// lie in the Windows layout (three little-endian integers, eight bytes).
//
// Everything read from an image is untrusted: each record has its check
// here, and the checksums are CRC-32C over the record with its own checksum
// field counted as zero.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"
#include "prim/guid.h"

namespace VIM::VHDX {

#pragma pack(push, 1)
struct FileIdentifier {
  char Signature[8];  // "vhdxfile"
  char16_t Creator[256];
};

struct Header {
  le::U32 Signature;  // "head"
  le::U32 Checksum;
  le::U64 SequenceNumber;
  _GUID FileWriteGuid;
  _GUID DataWriteGuid;
  _GUID LogGuid;
  le::U16 LogVersion;
  le::U16 Version;
  le::U32 LogLength;
  le::U64 LogOffset;
  uint8_t Reserved[4016];
};

struct RegionTableHeader {
  le::U32 Signature;  // "regi"
  le::U32 Checksum;
  le::U32 EntryCount;
  le::U32 Reserved;
};

struct RegionTableEntry {
  _GUID Guid;
  le::U64 FileOffset;
  le::U32 Length;
  le::U32 Flags;  // bit 0: required
};

struct MetadataTableHeader {
  char Signature[8];  // "metadata"
  le::U16 Reserved;
  le::U16 EntryCount;
  uint8_t Reserved2[20];
};

struct MetadataTableEntry {
  _GUID ItemId;
  le::U32 Offset;  // from the region's start
  le::U32 Length;
  le::U32 Flags;  // bit 0 is-user, bit 1 is-virtual-disk, bit 2 is-required
  le::U32 Reserved;
};

struct MetadataItemFileParametres {
  le::U32 BlockSize;
  le::U32 Flags;  // bit 0 leave blocks allocated, bit 1 has parent
};
inline constexpr uint32_t kLeaveBlocksAllocated = 1;
inline constexpr uint32_t kHasParent = 2;

struct MetadataItemDiskSize {
  le::U64 VirtualDiskSize;  // bytes
};

// The disk's SCSI page 83 identifier.
struct MetadataItemPage83Data {
  _GUID Page83Data;
};

struct MetadataItemVdLogicalSectorSize {
  le::U32 LogicalSectorSize;
};

struct MetadataItemVdPhysicalSectorSize {
  le::U32 PhysicalSectorSize;
};

// The parent locator item: a header, then KeyValueCount entries, then the
// UTF-16LE keys and values the entries point to (offsets from the item's
// start, lengths in bytes, no terminators).
struct ParentLocatorHeader {
  _GUID LocatorType;
  le::U16 Reserved;
  le::U16 KeyValueCount;
};

struct ParentLocatorEntry {
  le::U32 KeyOffset;
  le::U32 ValueOffset;
  le::U16 KeyLength;
  le::U16 ValueLength;
};

struct LogEntryHeader {
  le::U32 Signature;  // "loge"
  le::U32 Checksum;   // over the whole entry
  le::U32 EntryLength;
  le::U32 Tail;
  le::U64 SequenceNumber;
  le::U32 DescriptorCount;
  le::U32 Reserved;
  _GUID LogGuid;
  le::U64 FlushedFileOffset;
  le::U64 LastFileOffset;
};

// A data descriptor ("desc") or a zero descriptor ("zero"); for the latter
// the 64-bit field holds the length to zero and the 32-bit one is reserved.
struct LogDescriptor {
  le::U32 Signature;
  le::U32 TrailingBytes;
  le::U64 LeadingBytes;
  le::U64 FileOffset;
  le::U64 SequenceNumber;
};

struct LogDataSector {
  le::U32 Signature;  // "data"
  le::U32 SequenceHigh;
  uint8_t Data[4084];
  le::U32 SequenceLow;
};
#pragma pack(pop)

static_assert(sizeof(FileIdentifier) == 520);
static_assert(sizeof(Header) == 4096 && offsetof(Header, LogGuid) == 48 &&
              offsetof(Header, LogOffset) == 72);
static_assert(sizeof(RegionTableHeader) == 16 && sizeof(RegionTableEntry) == 32);
static_assert(sizeof(MetadataTableHeader) == 32 && sizeof(MetadataTableEntry) == 32);
static_assert(sizeof(MetadataItemFileParametres) == 8 && sizeof(MetadataItemDiskSize) == 8 &&
              sizeof(MetadataItemPage83Data) == 16 &&
              sizeof(MetadataItemVdLogicalSectorSize) == 4 &&
              sizeof(MetadataItemVdPhysicalSectorSize) == 4);
static_assert(sizeof(LogEntryHeader) == 64 && offsetof(LogEntryHeader, LogGuid) == 32);
static_assert(sizeof(ParentLocatorHeader) == 20 &&
              offsetof(ParentLocatorHeader, KeyValueCount) == 18);
static_assert(sizeof(ParentLocatorEntry) == 12 && offsetof(ParentLocatorEntry, KeyLength) == 8);
static_assert(sizeof(LogDescriptor) == 32 && sizeof(LogDataSector) == 4096);

using GuidBytes = std::array<uint8_t, 16>;

// A GUID in its on-disk layout from its text form's numbers.
constexpr GuidBytes MakeGuid(uint32_t a, uint16_t b, uint16_t c, uint16_t d, uint64_t e) {
  return {
      static_cast<uint8_t>(a),       static_cast<uint8_t>(a >> 8),  static_cast<uint8_t>(a >> 16),
      static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(b),       static_cast<uint8_t>(b >> 8),
      static_cast<uint8_t>(c),       static_cast<uint8_t>(c >> 8),  static_cast<uint8_t>(d >> 8),
      static_cast<uint8_t>(d),       static_cast<uint8_t>(e >> 40), static_cast<uint8_t>(e >> 32),
      static_cast<uint8_t>(e >> 24), static_cast<uint8_t>(e >> 16), static_cast<uint8_t>(e >> 8),
      static_cast<uint8_t>(e)};
}

inline constexpr GuidBytes ZEROED_GUID{};
inline constexpr GuidBytes REGION_TBL_ENTRY_GUID_BAT =
    MakeGuid(0x2DC27766, 0xF623, 0x4200, 0x9D64, 0x115E9BFD4A08);
inline constexpr GuidBytes REGION_TBL_ENTRY_GUID_METADATA =
    MakeGuid(0x8B7CA206, 0x4790, 0x4B9A, 0xB8FE, 0x575F050F886E);
inline constexpr GuidBytes METADATA_TBL_ENTRY_GUID_FILE_PARAMS =
    MakeGuid(0xCAA16737, 0xFA36, 0x4D43, 0xB3B6, 0x33F0AA44E76B);
inline constexpr GuidBytes METADATA_TBL_ENTRY_GUID_VDISK_SIZE =
    MakeGuid(0x2FA54224, 0xCD1B, 0x4876, 0xB211, 0x5DBED83BF4B8);
inline constexpr GuidBytes METADATA_TBL_ENTRY_GUID_LOG_SECT_SIZE =
    MakeGuid(0x8141BF1D, 0xA96F, 0x4709, 0xBA47, 0xF233A8FAAB5F);
inline constexpr GuidBytes METADATA_TBL_ENTRY_GUID_PHYS_SECT_SIZE =
    MakeGuid(0xCDA348C7, 0x445D, 0x4471, 0x9CC9, 0xE9885251C556);
inline constexpr GuidBytes METADATA_TBL_ENTRY_GUID_PAGE83_DATA =
    MakeGuid(0xBECA12AB, 0xB2E6, 0x4523, 0x93EF, 0xC309E000C746);
inline constexpr GuidBytes METADATA_TBL_ENTRY_GUID_PARENT_LOCATOR =
    MakeGuid(0xA8D35F2D, 0xB30B, 0x454D, 0xABF7, 0xD3D84834AB0C);
// The locator type of a VHDX parent.
inline constexpr GuidBytes PARENT_LOCATOR_TYPE_VHDX_GUID =
    MakeGuid(0xB04AEFB7, 0xD19E, 0x4A81, 0xB789, 0x25B8E9445913);

// The creator a new file carries, without terminator.
inline constexpr char16_t VHDX_CREATOR_HALVERN[] = u"Halvern imagemgm lib";

// Signatures as the little-endian words they are stored as.
inline constexpr uint32_t kHeaderSignature = 0x64616568;      // "head"
inline constexpr uint32_t kRegionSignature = 0x69676572;      // "regi"
inline constexpr uint32_t kLogEntrySignature = 0x65676F6C;    // "loge"
inline constexpr uint32_t kDataDescSignature = 0x63736564;    // "desc"
inline constexpr uint32_t kZeroDescSignature = 0x6F72657A;    // "zero"
inline constexpr uint32_t kDataSectorSignature = 0x61746164;  // "data"

// The fixed head of the file.
inline constexpr uint64_t kHeaderOffset[2] = {0x10000, 0x20000};
inline constexpr uint64_t kRegionTableOffset[2] = {0x30000, 0x40000};
inline constexpr uint32_t kRegionTableSize = 0x10000;
inline constexpr uint32_t kMaxTableEntries = 2047;
inline constexpr uint64_t kMiB = 0x100000;
inline constexpr uint32_t kMetadataArea = 0x100000;
inline constexpr uint32_t kMetadataTableArea = 0x10000;

// Block allocation table entry states.
enum BatState : uint32_t {
  PAYLOAD_BLOCK_NOT_PRESENT = 0,
  PAYLOAD_BLOCK_UNDEFINED = 1,
  PAYLOAD_BLOCK_ZERO = 2,
  PAYLOAD_BLOCK_UNMAPPED = 3,
  PAYLOAD_BLOCK_FULLY_PRESENT = 6,
  PAYLOAD_BLOCK_PARTIALLY_PRESENT = 7,
  SB_BLOCK_NOT_PRESENT = 0,
  SB_BLOCK_PRESENT = 6,
};
// A block allocation table entry: the state in bits 0 to 2, bits 3 to 19
// reserved (written zero), the block's file offset in MiB above them.
#pragma pack(push, 1)
struct BatTableEntry {
  le::U64 Value;
  uint32_t State() const { return static_cast<uint32_t>(Value & 7); }
  // The byte offset: the value with its low 20 bits cleared.
  uint64_t FileOffset() const { return Value & ~uint64_t{0xFFFFF}; }
  static BatTableEntry Make(uint32_t state, uint64_t offset) {
    BatTableEntry e;
    e.Value = (offset & ~uint64_t{0xFFFFF}) | (state & 7);
    return e;
  }
};
#pragma pack(pop)
static_assert(sizeof(BatTableEntry) == 8);

// The head of the file and the regions, which no block may overlap, and
// the file's end: a block the table names must lie whole between them.
struct ReservedRanges {
  struct Range {
    uint64_t start;
    uint64_t length;
  };
  Range ranges[4] = {};
  uint32_t count = 0;
  bool Overlaps(uint64_t start, uint64_t length) const {
    for (uint32_t i = 0; i < count; ++i)
      if (start < ranges[i].start + ranges[i].length && ranges[i].start < start + length)
        return true;
    return false;
  }
  // A block of `length` bytes at `start` inside a file of fileSize bytes.
  bool Fits(uint64_t start, uint64_t length, uint64_t fileSize) const {
    return start <= fileSize && fileSize - start >= length && !Overlaps(start, length);
  }
};

// The CRC-32C of `length` bytes at data; the bytes inside the window
// (window, windowLength), when both are given, count as zeros.
uint32_t CalulateCrc32cCheckSumm(const void* data, uint64_t length, const void* window,
                                 uint64_t windowLength, uint32_t seed);

}  // namespace VIM::VHDX
