// SPDX-License-Identifier: GPL-2.0-or-later
// Formatting a FAT volume, and the layout a format would choose.
#pragma once
#include <cstdint>

#include "compat/omvl/src/fat/fat_geometry.h"
#include "compat/omvl/src/fsdriver.h"

namespace omvl::fat {

// The layout of a new volume of `totalSectors` sectors of `sectorSize`
// bytes. `kind` FsKind::Fat12/16/32, or FsKind::Unknown to let the size decide;
// `clusterSize` in bytes, or 0 for the usual size. The choice follows
// mkfs.fat: FAT32 from 512 MiB, else FAT12 or FAT16 starting from 4
// sectors per cluster and doubling until the clusters fit; FAT32 clusters
// of 512 bytes up to 260 MiB, 4 KiB up to 8 GiB, 8, 16, then 32 KiB.
// Structures are aligned to the cluster size above 4 MiB.
uint32_t ChooseLayout(FsKind kind, uint64_t totalSectors, uint32_t sectorSize, uint32_t clusterSize,
                      Geometry* out);

// The smallest and largest cluster size (bytes) with which a volume of
// that size can be formatted as `kind`, and the one a format would take.
// False when none fits.
bool FormatClusterLimits(FsKind kind, uint64_t totalSectors, uint32_t sectorSize,
                         uint32_t* minCluster, uint32_t* maxCluster, uint32_t* chosen);

// The smallest volume of `kind` (bytes) that this format makes with at
// least `dataClusters` clusters of `clusterSize` bytes; FAT16 and FAT32
// keep the cluster counts that make them what they are.
uint32_t MinFormatBytes(FsKind kind, uint32_t sectorSize, uint32_t clusterSize,
                        uint64_t dataClusters, uint64_t* bytes);

uint32_t FormatVolume(BlockDev& dev, const FormatOptions& options);

}  // namespace omvl::fat
