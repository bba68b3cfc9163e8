// SPDX-License-Identifier: GPL-2.0-or-later
// The VirtualBox VDI format: a 512-byte header (versions 1.1 and 0), the
// block map (one little-endian u32 per block: a physical block number, or
// free) and the data area of whole blocks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/imagemgm/src/base/vimdisk.h"
#include "prim/byteorder.h"

namespace VIM {

#pragma pack(push, 1)
struct VdiGeometry {
  le::U32 cCylinders;
  le::U32 cHeads;
  le::U32 cSectors;
  le::U32 cbSector;
};

struct VdiPreHeader {
  char szFileInfo[64];
  le::U32 u32Signature;
  le::U32 u32Version;
};

struct VdiHeader1 {
  VdiPreHeader pre;
  le::U32 cbHeader;
  le::U32 u32Type;
  le::U32 fFlags;
  char szComment[256];
  le::U32 offBlocks;
  le::U32 offData;
  VdiGeometry Geometry;
  le::U32 u32Translation;
  le::U64 cbDisk;
  le::U32 cbBlock;
  le::U32 cbBlockExtra;
  le::U32 cBlocks;
  le::U32 cBlocksAllocated;
  uint8_t uuidCreate[16];
  uint8_t uuidModify[16];
  uint8_t uuidLinkage[16];
  uint8_t uuidParentModify[16];
  VdiGeometry LCHSGeometry;
  uint8_t padding[40];
};

struct VdiHeader0 {
  VdiPreHeader pre;
  le::U32 u32Type;
  le::U32 fFlags;
  char szComment[256];
  VdiGeometry Geometry;
  le::U64 cbDisk;
  le::U32 cbBlock;
  le::U32 cBlocks;
  le::U32 cBlocksAllocated;
  uint8_t uuidCreate[16];
  uint8_t uuidModify[16];
  uint8_t uuidLinkage[16];
  uint8_t padding[92];
};
#pragma pack(pop)

static_assert(sizeof(VdiPreHeader) == 72);
static_assert(sizeof(VdiHeader1) == 512 && sizeof(VdiHeader0) == 512);
static_assert(offsetof(VdiHeader1, offBlocks) == 340);
static_assert(offsetof(VdiHeader1, cbDisk) == 368);
static_assert(offsetof(VdiHeader1, cBlocksAllocated) == 388);
static_assert(offsetof(VdiHeader1, uuidLinkage) == 424);
static_assert(offsetof(VdiHeader1, LCHSGeometry) == 456);
static_assert(offsetof(VdiHeader0, cbDisk) == 352);
static_assert(offsetof(VdiHeader0, uuidLinkage) == 404);

inline constexpr uint32_t kVdiSignature = 0xBEDA107F;
inline constexpr uint32_t kVdiVersion1 = 0x00010001;
inline constexpr uint32_t kVdiDynamic = 1, kVdiFixed = 2, kVdiUndo = 3, kVdiDifferencing = 4;
inline constexpr uint32_t kVdiFree = 0xFFFFFFFF;
// A block the published format marks as reading zeros; never a place.
inline constexpr uint32_t kVdiZero = 0xFFFFFFFE;
inline constexpr uint32_t kVdiBlockBytes = 1u << 20;
// The largest block and sector this reader takes, whatever a header says.
inline constexpr uint32_t kVdiMaxBlockBytes = 256u << 20;
inline constexpr uint32_t kVdiMaxSectorBytes = 32768;
inline constexpr char kVdiFileInfo[] = "<<< Sun VirtualBox Disk Image >>>\n";

// The format block of VimInfo and VimCreationInfo as VDI fills it.
struct VdiFormatInfo {
  uint32_t version;  // header major version: 0 or 1
  uint32_t kind;     // 0 dynamic, 1 fixed, 2 undo, 3 differencing
};

void CalculateVDIGeometry(uint64_t sectors, uint64_t& cylinders, uint32_t& heads,
                          uint32_t& sectorsPerTrack);
void GetVDIGeometry(uint64_t sectors, FormatInfo* info, uint64_t& cylinders, uint32_t& heads,
                    uint32_t& sectorsPerTrack);
// Where a version-0 image's data starts: right behind its block map.
inline uint64_t VdiVersion0DataOffset(uint32_t blocks) {
  return 512 + (uint64_t{blocks} * 4 + 511) / 512 * 512;
}

}  // namespace VIM
