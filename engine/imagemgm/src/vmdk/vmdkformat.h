// SPDX-License-Identifier: GPL-2.0-or-later
// The VMDK on-disk records as the library reads and writes them: the hosted
// sparse extent header (and its copy, the footer, of a stream-optimized
// extent), the markers and grain records of the stream-optimized layout,
// the part of the ESX COW header that locates its tables,
// the geometry rule of VMDK images, and the VMDK layout of FormatInfo.
// Numbers in the records are little-endian; sector numbers and sizes count
// 512-byte sectors.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/imagemgm/src/base/vimdisk.h"
#include "prim/byteorder.h"
#include "prim/guid.h"

namespace VIM {

inline constexpr uint32_t VMDK_MAGIC = 0x564D444B;  // "KDMV" at byte 0

// Bits of VMDKSparseHeader::flags.
inline constexpr uint32_t VMDK_FLAG_VALID_NEWLINE = 0x1;
inline constexpr uint32_t VMDK_FLAG_REDUNDANT_GD = 0x2;  // a redundant directory at rgdOffset
// grains compressed per compressAlgorithm
inline constexpr uint32_t VMDK_FLAG_COMPRESSED = 0x10000;
inline constexpr uint32_t VMDK_FLAG_MARKERS = 0x20000;  // stream-optimized layout with markers

inline constexpr uint16_t VMDK_COMPRESS_NONE = 0, VMDK_COMPRESS_DEFLATE = 1;
inline constexpr uint64_t VMDK_GD_AT_END = 0xFFFFFFFFFFFFFFFFull;

#pragma pack(push, 1)
struct VMDKSparseHeader {
  le::U32 magicNumber;
  le::U32 version;
  le::U32 flags;
  le::U64 capacity;          // sectors of the extent
  le::U64 grainSize;         // sectors per grain
  le::U64 descriptorOffset;  // 0: no embedded descriptor
  le::U64 descriptorSize;
  le::U32 numGTEsPerGT;
  le::U64 rgdOffset;
  le::U64 gdOffset;  // VMDK_GD_AT_END in the first header of a stream
  le::U64 overHead;  // sectors before the first grain
  uint8_t uncleanShutdown;
  uint8_t singleEndLineChar;   // 0x0A
  uint8_t nonEndLineChar;      // 0x20
  uint8_t doubleEndLineChar1;  // 0x0D
  uint8_t doubleEndLineChar2;  // 0x0A
  le::U16 compressAlgorithm;
  uint8_t padding[433];
};
#pragma pack(pop)
static_assert(sizeof(VMDKSparseHeader) == 512);
static_assert(offsetof(VMDKSparseHeader, capacity) == 12 &&
              offsetof(VMDKSparseHeader, numGTEsPerGT) == 44 &&
              offsetof(VMDKSparseHeader, gdOffset) == 56 &&
              offsetof(VMDKSparseHeader, uncleanShutdown) == 72 &&
              offsetof(VMDKSparseHeader, compressAlgorithm) == 77 &&
              offsetof(VMDKSparseHeader, padding) == 79);

// Marker types of the stream-optimized layout.
inline constexpr uint32_t VMDK_MARKER_EOS = 0;
inline constexpr uint32_t VMDK_MARKER_GT = 1;
inline constexpr uint32_t VMDK_MARKER_GD = 2;
inline constexpr uint32_t VMDK_MARKER_FOOTER = 3;

#pragma pack(push, 1)
struct VMDKMarker {
  le::U64 val;   // sectors of the table that follows; 1 for the footer
  le::U32 size;  // 0 in markers
  le::U32 type;
  uint8_t zero[496];
};
// A compressed grain: this head, then `size` bytes of compressed data,
// padded to whole sectors.
struct VMDKGrainRecord {
  le::U64 lba;  // first sector of the grain within the extent
  le::U32 size;
};
#pragma pack(pop)
static_assert(sizeof(VMDKMarker) == 512 && offsetof(VMDKMarker, type) == 12);
static_assert(sizeof(VMDKGrainRecord) == 12);

// The ESX COW extent header, as far as its tables are read: the extent's
// sector count and the sector of its grain directory. The rest of the
// header is not read. Its grain tables have VMDK_COW_GT_ENTRIES entries
// each and no redundant copy.
inline constexpr uint32_t VMDK_COW_GT_ENTRIES = 4096;

#pragma pack(push, 1)
struct VMDKCOWHeader {
  uint8_t notRead0[12];
  le::U32 numSectors;  // sectors of the extent
  uint8_t notRead16[4];
  le::U32 gdOffset;  // first sector of the grain directory
};
#pragma pack(pop)
static_assert(sizeof(VMDKCOWHeader) == 24 && offsetof(VMDKCOWHeader, numSectors) == 12 &&
              offsetof(VMDKCOWHeader, gdOffset) == 20);

// The line-end characters of the header, bytes 73..76, as one value.
inline uint32_t HeaderLineEnds(const VMDKSparseHeader& h) {
  return uint32_t{h.singleEndLineChar} | uint32_t{h.nonEndLineChar} << 8 |
         uint32_t{h.doubleEndLineChar1} << 16 | uint32_t{h.doubleEndLineChar2} << 24;
}

// Descriptor words and their codes.
enum VMDKCreateType : uint32_t {
  VMDK_CT_NONE = 0,
  VMDK_CT_MONOLITHIC_SPARSE = 1,
  VMDK_CT_VMFS_SPARSE = 2,
  VMDK_CT_MONOLITHIC_FLAT = 3,
  VMDK_CT_VMFS = 4,
  VMDK_CT_TWOGB_SPARSE = 5,
  VMDK_CT_TWOGB_FLAT = 6,
  VMDK_CT_FULL_DEVICE = 7,
  VMDK_CT_VMFS_RAW = 8,
  VMDK_CT_PARTITIONED_DEVICE = 9,
  VMDK_CT_VMFS_RDM = 10,
  VMDK_CT_VMFS_PASSTHROUGH_RDM = 11,
  VMDK_CT_STREAM_OPTIMIZED = 12,
};

enum VMDKAdapterType : uint32_t {
  VMDK_ADAPTER_NONE = 0,
  VMDK_ADAPTER_IDE = 1,
  VMDK_ADAPTER_BUSLOGIC = 2,
  VMDK_ADAPTER_LSILOGIC = 3,
  VMDK_ADAPTER_LEGACY_ESX = 4,
};

enum VMDKExtAccessType : uint32_t {
  VMDK_ACCESS_RW = 0,
  VMDK_ACCESS_RDONLY = 1,
  VMDK_ACCESS_NOACCESS = 2
};

enum VMDKExtType : uint32_t {
  VMDK_EXT_FLAT = 0,
  VMDK_EXT_SPARSE = 1,
  VMDK_EXT_ZERO = 2,
  VMDK_EXT_VMFS = 3,
  VMDK_EXT_VMFSSPARSE = 4,
  VMDK_EXT_VMFSRDM = 5,
  VMDK_EXT_VMFSRAW = 6,
};

// Cylinders, heads and sectors per track that VMDK images report and write
// into their descriptors.
void CalculateVMDKGeometry(VMDKAdapterType adapter, uint64_t capacity, uint32_t& cylinders,
                           uint32_t& heads, uint32_t& sectors);
// The format table's geometry for VMDK: the adapter type of info (IDE when
// none is given).
void GetVMDKGeometry(uint64_t capacity, FormatInfo* info, uint64_t& cylinders, uint32_t& heads,
                     uint32_t& sectors);

// The VMDK layout of FormatInfo. validFlags uses the bits of the
// descriptor's flags (vmdkdesc.h).
#pragma pack(push, 1)
struct VmdkFormatInfo {
  le::U32 createType;
  le::U32 adapterType;
  le::U32 virtualHWVersion;
  le::U32 toolsVersion;
  le::U32 CID;
  le::U32 uuidKind;
  // Kind 1: uuidMask, then image, parent, modification and parent
  // modification identifiers. Kind 2: the single identifier at the start.
  uint8_t idArea[68];
  le::U32 validFlags;
  le::U32 stateFlags;  // bit 0: one finalized stream-optimized extent
};
#pragma pack(pop)
static_assert(sizeof(VmdkFormatInfo) == 100 && sizeof(VmdkFormatInfo) <= sizeof(FormatInfo));

inline constexpr uint32_t VMDK_STATE_FINALIZED_STREAM = 0x1;

inline VmdkFormatInfo* AsVmdk(FormatInfo* info) {
  return reinterpret_cast<VmdkFormatInfo*>(info->bytes);
}
inline const VmdkFormatInfo* AsVmdk(const FormatInfo* info) {
  return reinterpret_cast<const VmdkFormatInfo*>(info->bytes);
}

}  // namespace VIM
