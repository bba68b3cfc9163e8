// SPDX-License-Identifier: GPL-2.0-or-later
// The used-cluster bitmap of the volume a partition archive holds, widened
// to whole archive buffers. A restore onto the archive's own volume keeps
// the clusters it marks free of the archive's files: every buffer that
// holds a used cluster is written whole, so the whole buffer is marked.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CArchive;

// Bit k of byte k/8 set for cluster k in use. The bitmap lies 8 bytes
// into a block of the engine's memory manager (the file-system library's
// header in front); DestroyArchiveBitmap frees it.
JRV_STATUS CreateArchiveBitmap(CArchive* archive, uint64_t* clusters, uint8_t** bitmap);
void DestroyArchiveBitmap(uint8_t* bitmap);

// Marks every group of 2^shift clusters (groups start at multiples of
// 2^shift, the last one cut at `clusters`) that holds a used cluster, and
// at least the eight clusters of every byte with a bit set.
void WidenArchiveBitmap(uint8_t* bitmap, uint64_t clusters, uint32_t shift);
