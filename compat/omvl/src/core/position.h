// SPDX-License-Identifier: GPL-2.0-or-later
// The place on the disk that a file system records about itself: the
// "hidden sectors" of FAT and NTFS boot sectors, the partition offset of
// exFAT. A move puts the volume elsewhere, so that field must follow: it
// gets the volume's new absolute start, 0 included, where the block knows
// its place on the disk. Only a block that does not know it makes the move
// fall back to the recorded value moved by the shift, the recorded value
// then counting as the old start (0 too: a volume at the disk's start).
#pragma once
#include <cstdint>

#include "compat/omvl/src/fsdriver.h"

namespace OMVL {
class CRWBlock;
}

namespace omvl {

class BlockDev;

struct RecordedPosition {
  bool present = false;  // the kind keeps one
  uint64_t sector = 0;   // in the file system's own sectors
  uint32_t unit = 0;     // bytes of those sectors
};

RecordedPosition ReadRecordedPosition(const BlockDev& dev, FsKind kind);

// The byte offset of the block's block 0 on its disk; false when the block
// does not tell it.
bool DiskStartBytes(OMVL::CRWBlock* block, uint64_t* bytes);

// The value for a volume that starts at byte `startBytes` of its disk;
// false when the kind keeps none or the start is not a whole number of its
// sectors.
bool PositionAt(const RecordedPosition& pos, uint64_t startBytes, uint64_t* value);

// The recorded value moved by `shiftBytes`; false when the kind keeps none,
// the shift is not a whole number of its sectors, or the result would lie
// before the start of the disk.
bool MovedPosition(const RecordedPosition& pos, int64_t shiftBytes, uint64_t* moved);

// Writes `firstSector` where an NTFS or exFAT volume keeps its place, in
// both boot regions with their checksums (core/signature.cpp); 0 without
// a write for a kind that keeps none.
uint32_t WriteRecordedPosition(BlockDev& dev, uint64_t firstSector);

}  // namespace omvl
