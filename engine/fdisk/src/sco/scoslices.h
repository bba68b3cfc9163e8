// SPDX-License-Identifier: GPL-2.0-or-later
// SCO OpenServer division tables: an MBR primary partition of type 0x63
// may be cut into up to seven file-system divisions (slices). The search
// reads the tables of the four primary entries; the tables come from
// outside, and one that places a division outside its partition is not
// taken.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/fdisk/dlrecords.h"
#include "prim/byteorder.h"

namespace OMVL {
class CMemoryManager;
class CRWBlock;
}  // namespace OMVL

namespace FDISK {

#pragma pack(push, 1)
// One division; start and size in 1024-byte blocks from the division area.
struct SCO_SLICE_INFORMATION {
  le::U32 Start;
  le::U32 Size;
  char Kind[4];  // "HTFS", "EAFS" or "AFS" and a zero; all zero when not recognised
  char Name[6];  // the file system's name, for a recognised kind
  uint8_t Division;
  uint8_t Reserved;
};

struct SCO_INFORMATION {
  PARTITION_INFORMATION Partition;
  SCO_SLICE_INFORMATION Slices[8];
  le::U32 DivisionOffset;  // first sector of the division area in the partition; 0: no table
};
using _SLICEDEV_INFO = SCO_INFORMATION;
#pragma pack(pop)

static_assert(sizeof(SCO_SLICE_INFORMATION) == 20);
static_assert(offsetof(SCO_SLICE_INFORMATION, Kind) == 8);
static_assert(offsetof(SCO_SLICE_INFORMATION, Division) == 18);
static_assert(sizeof(SCO_INFORMATION) == 196);
static_assert(offsetof(SCO_INFORMATION, Slices) == 32);
static_assert(offsetof(SCO_INFORMATION, DivisionOffset) == 192);

inline constexpr uint8_t kScoPartitionType = 0x63;
inline constexpr uint32_t kScoDivisions = 8;
inline constexpr uint32_t kScoSliceItems = 7;  // division 7 never becomes an item

// Fills the records of the four primary entries; 0, or the read error of
// sector 0. Disks whose sectors are not 512 bytes hold no slices.
uint32_t FindOpenServerSlices(OMVL::CRWBlock* disk, OMVL::CMemoryManager* mm,
                              uint8_t sectorsPerTrack, uint8_t heads, _SLICEDEV_INFO records[4]);

// The sectors of a slice on the disk: the partition's first sector, then
// the division area and the slice in 512-byte sectors, scaled to the
// disk's sector shift. False when it does not fit 64 bits.
bool ScoSliceExtent(uint64_t partitionStartBytes, uint32_t divisionOffset,
                    const SCO_SLICE_INFORMATION& slice, uint64_t* startBytes,
                    uint64_t* lengthBytes);

}  // namespace FDISK
