// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/hfsplus/hfsfork.h"

#include <cstring>

namespace omvl::hfs {

// Converts a fork between its on-disk record and memory. Only the record's eight extents pass
// through here, so a longer list needs LoadOverflow after reading.
void ForkFromRecord(const ForkData& rec, uint32_t fileID, uint8_t type, Fork* fork) {
  fork->fileID = fileID;
  fork->type = type;
  fork->logicalSize = rec.logicalSize;
  fork->clumpSize = rec.clumpSize;
  fork->totalBlocks = rec.totalBlocks;
  fork->extents.clear();
  for (const ExtentDescriptor& e : rec.extents) {
    if (e.blockCount == 0) break;
    fork->extents.push_back({e.startBlock, e.blockCount});
  }
}

// The block total is counted from the whole list, even past eight extents. Unused slots stay zero,
// which ForkFromRecord takes as the end.
void ForkToRecord(const Fork& fork, ForkData* rec) {
  std::memset(rec, 0, sizeof(*rec));
  rec->logicalSize = fork.logicalSize;
  rec->clumpSize = fork.clumpSize;
  rec->totalBlocks = fork.MappedBlocks();
  for (size_t i = 0; i < 8 && i < fork.extents.size(); ++i) {
    rec->extents[i].startBlock = fork.extents[i].start;
    rec->extents[i].blockCount = fork.extents[i].count;
  }
}

}  // namespace omvl::hfs
