// SPDX-License-Identifier: GPL-2.0-or-later
// Making a new exFAT volume: its geometry for a size and the format.
#pragma once
#include <cstdint>

#include "compat/omvl/src/fsdriver.h"

namespace omvl::exfat {

// Where a volume of the given size puts its FAT and cluster heap.
struct Layout {
  uint32_t bytesPerSector = 0;
  uint32_t clusterSize = 0;
  uint64_t volumeSectors = 0;
  uint32_t fatOffset = 0;   // sectors
  uint32_t fatLength = 0;   // sectors
  uint32_t heapOffset = 0;  // sectors
  uint32_t clusterCount = 0;
  uint32_t sectorsPerCluster() const { return clusterSize / bytesPerSector; }
  uint64_t ClusterOffset(uint32_t cluster) const {
    return uint64_t(heapOffset) * bytesPerSector + uint64_t(cluster - 2) * clusterSize;
  }
};

// The layout of a volume of `sectors` sectors with clusters of
// `clusterSize` bytes in sectors of `bps` bytes; false when the size is out of exFAT's range or too
// small to hold the new volume's own structures.
bool ChooseLayout(uint64_t sectors, uint32_t bps, uint32_t clusterSize, Layout* l);

// The cluster sizes a format over `bytes` bytes allows and the one it
// picks by default.
bool FormatClusterLimits(uint64_t bytes, uint32_t bps, uint32_t* minCluster, uint32_t* maxCluster,
                         uint32_t* cluster);

uint32_t FormatVolume(BlockDev& dev, const FormatOptions& options);

}  // namespace omvl::exfat
