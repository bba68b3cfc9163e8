// SPDX-License-Identifier: GPL-2.0-or-later
// Making a new NTFS volume on an RW block, and the limits of doing so.
//
// The volume is laid out by the system's mkntfs (package ntfs-3g) in an
// anonymous in-memory file of the block's size, where it also takes its
// label and serial; its allocated clusters and its boot sectors are then
// copied onto the block, the primary boot sector last and nothing after
// it, so that an interrupted format leaves no half-made volume that looks
// whole.
#pragma once
#include <cstdint>

#include "compat/omvl/src/fsdriver.h"

namespace omvl {

class BlockDev;

// OMVL_E_NOT_SUPPORTED when mkntfs is not installed.
uint32_t NtfsFormat(BlockDev& dev, const FormatOptions& options);

// Lays out a new volume of `bytes` bytes in fd, an in-memory file the
// caller made (its size is set here): nothing reaches any device. 0, or
// OMVL_E_NOT_SUPPORTED when mkntfs is not installed, OMVL_E_WRITE when it
// fails.
uint32_t NtfsFormatInto(int fd, uint64_t bytes, uint32_t sectorSize, uint32_t clusterSize,
                        uint64_t hiddenSectors);

// Cluster sizes (bytes) an NTFS volume of `sectors` sectors of
// `sectorSize` bytes can have, and the one Windows would choose; false
// when no NTFS volume of that size can be made.
bool NtfsFormatParameters(uint64_t sectors, uint32_t sectorSize, uint32_t* minCluster,
                          uint32_t* maxCluster, uint32_t* defaultCluster);
// The smallest volume, in sectors, that a format with this cluster size
// makes and that then has room for dataClusters clusters of files (0 for
// an unusable cluster or sector size).
uint64_t NtfsMinFormatSectors(uint32_t sectorSize, uint32_t clusterSize, uint64_t dataClusters = 0);

}  // namespace omvl
