// SPDX-License-Identifier: GPL-2.0-or-later
// The VHD image format: the footer at the end of the file (and its copy at
// byte 0 of dynamic and differencing images), the dynamic header, the parent
// locator entries and the block allocation table, all big-endian; the
// checksum, the geometry of the format table, the creator table that picks
// a new image's block size, and the names of the parts of a split image.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/imagemgm/src/base/vimdisk.h"
#include "prim/byteorder.h"

namespace VIM {

#pragma pack(push, 1)
struct VHDDiskFooter {
  char Cookie[8];  // "conectix"
  be::U32 Features;
  be::U32 Version;
  be::U64 DataOffset;  // the dynamic header; all ones for a fixed image
  be::U32 TimeStamp;   // seconds since 2000-01-01 00:00:00 UTC
  be::U32 CreatorApplication;
  be::U32 CreatorVersion;
  be::U32 CreatorHostOS;
  be::U64 OriginalSize;  // bytes
  be::U64 CurrentSize;   // bytes
  be::U32 DiskGeometry;  // cylinders << 16 | heads << 8 | sectors per track
  be::U32 DiskType;
  be::U32 Checksum;
  uint8_t UniqueID[16];
  uint8_t SavedState;
  uint8_t Reserved[427];
};

struct VHDParentLocator {
  be::U32 PlatformCode;
  be::U32 DataSpace;   // bytes reserved, a multiple of 512
  be::U32 DataLength;  // bytes of path, no terminator
  be::U32 Reserved;
  be::U64 DataOffset;  // absolute byte offset in the file
};

struct VHDDynamicDiskHeader {
  char Cookie[8];  // "cxsparse"
  be::U64 DataOffset;
  be::U64 TableOffset;
  be::U32 Version;
  be::U32 MaxTableEntries;
  be::U32 BlockSize;  // bytes
  be::U32 Checksum;
  uint8_t ParentUniqueID[16];
  be::U32 ParentTimeStamp;
  be::U32 Padding;
  uint8_t ParentUnicodeName[512];  // UTF-16 big-endian, file name only
  VHDParentLocator Locators[8];
  uint8_t Reserved[256];
};
#pragma pack(pop)

static_assert(sizeof(VHDDiskFooter) == 512);
static_assert(offsetof(VHDDiskFooter, CurrentSize) == 48);
static_assert(offsetof(VHDDiskFooter, DiskType) == 60);
static_assert(offsetof(VHDDiskFooter, Checksum) == 64);
static_assert(offsetof(VHDDiskFooter, UniqueID) == 68);
static_assert(sizeof(VHDParentLocator) == 24);
static_assert(sizeof(VHDDynamicDiskHeader) == 1024);
static_assert(offsetof(VHDDynamicDiskHeader, Checksum) == 36);
static_assert(offsetof(VHDDynamicDiskHeader, ParentUnicodeName) == 64);
static_assert(offsetof(VHDDynamicDiskHeader, Locators) == 576);

inline constexpr uint32_t kVhdFixed = 2;
inline constexpr uint32_t kVhdDynamic = 3;
inline constexpr uint32_t kVhdDifferencing = 4;
inline constexpr uint32_t kVhdUnallocated = 0xFFFFFFFF;
inline constexpr uint32_t kVhdFooterChecksumAt = 64;
inline constexpr uint32_t kVhdHeaderChecksumAt = 36;
inline constexpr uint64_t kVhdTableOffset = 1536;
inline constexpr uint32_t kVhdMaxLocatorBytes = 2048;
// The largest block this reader takes: a block's bitmap and its transfers
// stay small whatever a header claims.
inline constexpr uint32_t kVhdMaxBlockBytes = 256u << 20;

// Four characters as the big-endian word a VHD field holds.
constexpr uint32_t VhdCode(const char (&c)[5]) {
  return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 |
         uint32_t(uint8_t(c[2])) << 8 | uint8_t(c[3]);
}
inline constexpr uint32_t kVhdW2ku = VhdCode("W2ku");
inline constexpr uint32_t kVhdW2ru = VhdCode("W2ru");
inline constexpr uint32_t kVhdWi2k = VhdCode("Wi2k");
inline constexpr uint32_t kVhdWi2r = VhdCode("Wi2r");
inline constexpr uint32_t kVhdOwnCreator = VhdCode("twl ");

// The format block of VimInfo and VimCreationInfo as VHD fills it.
struct VhdFormatInfo {
  uint32_t kind;  // 0 fixed, 1 dynamic, 2 differencing
  uint32_t creatorApplication;
  uint32_t creatorVersion;
  uint32_t creatorHostOS;
  uint8_t uniqueId[16];
};
static_assert(sizeof(VhdFormatInfo) <= sizeof(FormatInfo));

// The one's complement of the byte sum, the checksum field skipped.
uint32_t CalculateChecksum(const void* buffer, uint32_t length, uint32_t checksumAt);
// A footer of `length` bytes (512, or an older writer's 511) whose cookie
// and checksum hold.
bool VhdFooterValid(const void* footer, uint32_t length);
// A dynamic header whose cookie and checksum hold.
bool VhdHeaderValid(const VHDDynamicDiskHeader& header);
void CalculateVHDGeometry(uint64_t sectors, uint64_t& cylinders, uint32_t& heads,
                          uint32_t& sectorsPerTrack);
void GetVHDGeometry(uint64_t sectors, FormatInfo* info, uint64_t& cylinders, uint32_t& heads,
                    uint32_t& sectorsPerTrack);
// The geometry word (cylinders << 16 | heads << 8 | sectors per track) a
// new footer carries. Readers size a VHD by its geometry or by its current
// size depending on the creator code (qemu takes the geometry for codes it
// does not know, our own among them), so both must give the disk's size:
// the geometry computed for it when it covers the disk exactly, else the
// largest geometry, 65535/16/255, which those readers take to mean that
// the current size holds.
uint32_t FooterGeometry(uint64_t sectors);

// Block size in bytes and padding sectors after the table, by creator code.
void VhdCreatorBlock(uint32_t creator, uint32_t* blockBytes, uint32_t* paddingSectors);
// Name of part `part` of a split image whose first part is `path`; the
// length, written with its terminator when out is given. 0 for a null path
// and for parts from 1000 on.
uint32_t create_next_vhd_name(const char* path, uint32_t part, char* out);
// Sectors of a block's bitmap: one bit per sector, whole sectors.
inline uint32_t VhdBitmapSectors(uint32_t sectorsPerBlock) {
  return ((sectorsPerBlock + 7) / 8 + 511) / 512;
}

}  // namespace VIM
