// SPDX-License-Identifier: GPL-2.0-or-later
// The place on the disk that a file system records about itself: the
// "hidden sectors" of FAT and NTFS boot sectors, the partition offset of
// exFAT. A move puts the volume elsewhere, so that field must follow.
#pragma once
#include <cstdint>

#include "compat/omvl/src/fsdriver.h"

namespace omvl {

class BlockDev;

struct RecordedPosition {
  bool present = false;   // the kind keeps one and it is not zero
  uint64_t sector = 0;    // in the file system's own sectors
  uint32_t unit = 0;      // bytes of those sectors
};

RecordedPosition ReadRecordedPosition(const BlockDev& dev, FsKind kind);

// The value after a move by `shiftBytes`; false when it cannot follow (no
// value recorded, a shift that is not a whole number of its sectors, a
// result before the start of the disk).
bool MovedPosition(const RecordedPosition& pos, int64_t shiftBytes, uint64_t* moved);

}  // namespace omvl
