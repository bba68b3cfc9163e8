// SPDX-License-Identifier: GPL-2.0-or-later
// A fork in memory: its owner, sizes and the full list of its extents
// (the eight of its record followed by those of the extents overflow
// file).
#pragma once
#include <cstdint>
#include <vector>

#include "compat/omvl/src/hfsplus/hfsstructs.h"

namespace omvl::hfs {

struct Extent {
  uint32_t start = 0;
  uint32_t count = 0;
};
using ExtentList = std::vector<Extent>;

struct Fork {
  uint32_t fileID = 0;
  uint8_t type = kForkData;
  uint64_t logicalSize = 0;
  uint32_t clumpSize = 0;
  uint32_t totalBlocks = 0;  // as recorded
  ExtentList extents;

  uint32_t MappedBlocks() const {
    uint64_t n = 0;
    for (const Extent& e : extents) n += e.count;
    return static_cast<uint32_t>(n);
  }
  // The volume block of a file block, or UINT32_MAX; *run gets how many
  // blocks follow contiguously in that extent.
  uint32_t MapBlock(uint32_t fileBlock, uint32_t* run) const {
    uint32_t base = 0;
    for (const Extent& e : extents) {
      if (fileBlock < base + e.count) {
        if (run) *run = e.count - (fileBlock - base);
        return e.start + (fileBlock - base);
      }
      base += e.count;
    }
    return UINT32_MAX;
  }
  // Appends blocks, joining an extent that continues the last one.
  void Append(const Extent& x) {
    if (x.count == 0) return;
    if (!extents.empty() && extents.back().start + extents.back().count == x.start &&
        static_cast<uint64_t>(extents.back().count) + x.count <= UINT32_MAX) {
      extents.back().count += x.count;
    } else {
      extents.push_back(x);
    }
    totalBlocks += x.count;
  }
};

// The record's part of a fork, to and from its on-disk form.
void ForkFromRecord(const ForkData& rec, uint32_t fileID, uint8_t type, Fork* fork);
void ForkToRecord(const Fork& fork, ForkData* rec);

}  // namespace omvl::hfs
