// SPDX-License-Identifier: GPL-2.0-or-later
// The block list of a volume copied through the dedup service: one record
// of an index file naming, in volume order, the identifier of each block.
// A block the service holds is read back from it; a block it refused is
// marked BLOCKID_IN_VOLUME and lies in the copy's own volume at its place.
// The record is written after every block, so an index that holds one
// names a whole copy.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compat/omvl/services/omvl_dedup.h"
#include "prim/byteorder.h"

namespace OMVL {

class CIndexFile;

inline constexpr char kDedupIndexTag[4] = {'D', 'd', 'p', ':'};
inline constexpr uint32_t kDedupIndexVersion = 1;
// Bit 14 of the length field: the block lies in the copy's volume.
inline constexpr uint16_t BLOCKID_IN_VOLUME = 0x4000;

#pragma pack(push, 1)
struct DedupIndexHead {
  char tag[4];          // kDedupIndexTag
  le::U32 version;      // kDedupIndexVersion
  le::U32 blockSize;    // bytes of each block but maybe the last
  le::U32 count;        // identifiers that follow
  le::U64 volumeBytes;  // bytes of the volume copied
  le::U64 reserved;
};
#pragma pack(pop)
static_assert(sizeof(DedupIndexHead) == 32 && offsetof(DedupIndexHead, volumeBytes) == 16);

struct DedupIndex {
  uint32_t blockSize = 0;
  uint64_t volumeBytes = 0;
  std::vector<BlockID> blocks;
};

// Bytes of the block an identifier names.
uint32_t DedupBlockBytes(const BlockID& id);
bool DedupBlockInVolume(const BlockID& id);

// The list of one record; OMVL_E_DAMAGED_FS for a record that is not a
// whole list of this version whose blocks tile the volume (anything read
// is outside input).
uint32_t ParseDedupIndex(const void* record, size_t length, DedupIndex* index);
uint32_t BuildDedupIndex(const DedupIndex& index, std::vector<uint8_t>* record);
// The next block list of an index file from where its reader stands: an
// index of several volumes keeps each list after the signature record of
// its volume, which the caller finds first. OMVL_E_NOT_FOUND when none
// follows.
uint32_t ReadNextDedupIndex(CIndexFile* file, DedupIndex* index);

}  // namespace OMVL
