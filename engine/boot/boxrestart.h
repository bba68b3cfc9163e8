// SPDX-License-Identifier: GPL-2.0-or-later
// Volume difference files at restart. A box volume had its changed
// clusters saved in a difference file on another volume while it was in
// use, and its first block replaced by a BOX_HDR naming that file. After a
// restart TwlBoxRestart finds every box volume of the partition-table
// tree, finds its difference file on the other volumes (mounted
// read-only), copies the marked clusters onto the volume and puts its
// former first block back last: until then the header stays, so an
// interrupted application is simply run again.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

namespace FDISK {
class IFDiskManager;
}
namespace OMVL {
class CMemoryManager;
class CStrings;
class CTime;
class IMessage;
}  // namespace OMVL

#pragma pack(push, 1)
struct BOX_HDR {
  uint8_t magic[8];  // " TwlBox "
  uint8_t reserved8[24];
  le::U32 blockSize;  // a power of two
  uint8_t reserved36[8];
  le::U32 clusterSize;   // bytes per bitmap bit: a power of two, blockSize to 2 MiB
  le::U32 clusterCount;  // bitmap bits
  le::U32 bitmapOffset;  // in the difference file
  uint8_t reserved56[4];
  le::U32 dataOffset;    // in the file, of cluster 0's data
  le::U32 volumeOffset;  // on the volume, of cluster 0
  uint8_t reserved68[4];
  le::U16 copyWord;    // may differ between the two copies
  le::U16 headerSize;  // also where the file keeps the former first block
  le::U16 devNameOffset;
  le::U16 devNameLength;  // bytes of UTF-16
  le::U16 labelOffset;
  le::U16 labelLength;
  le::U16 diffNameOffset;  // zero-terminated UTF-16
};
#pragma pack(pop)
static_assert(sizeof(BOX_HDR) == 86);
static_assert(offsetof(BOX_HDR, blockSize) == 32 && offsetof(BOX_HDR, clusterSize) == 44 &&
              offsetof(BOX_HDR, clusterCount) == 48 && offsetof(BOX_HDR, bitmapOffset) == 52);
static_assert(offsetof(BOX_HDR, dataOffset) == 60 && offsetof(BOX_HDR, volumeOffset) == 64 &&
              offsetof(BOX_HDR, copyWord) == 72 && offsetof(BOX_HDR, headerSize) == 74);
static_assert(offsetof(BOX_HDR, devNameOffset) == 76 && offsetof(BOX_HDR, labelOffset) == 80 &&
              offsetof(BOX_HDR, diffNameOffset) == 84);

inline constexpr char kBoxMagic[8] = {' ', 'T', 'w', 'l', 'B', 'o', 'x', ' '};
inline constexpr uint32_t kBoxMaxCluster = 0x200000;  // 2 MiB

// 0, OMVL_E_NO_MEMORY, OMVL_E_NO_MORE_ENTRIES when nothing can be applied,
// or the first error of the tree, a volume or a difference file. The
// message handler may be null.
uint32_t TwlBoxRestart(FDISK::IFDiskManager* manager, OMVL::CMemoryManager* mm,
                       OMVL::CStrings* strings, OMVL::CTime* time, OMVL::IMessage* message);
