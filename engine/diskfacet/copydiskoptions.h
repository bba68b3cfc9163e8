// SPDX-License-Identifier: GPL-2.0-or-later
// The options with which a copy-disk plan was calculated: how the target
// layout may differ from the source's and which area of which target disk
// receives it. Kept beside the two facets of a plan in its facet file.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/fdisk/copydisk.h"
#include "prim/byteorder.h"

#pragma pack(push, 1)
struct DISK_PARTITIONING_CALCULATE_OPTIONS {
  uint8_t bResizeProportionaly;  // bit 0
  uint8_t bAutoConvertToFat32;   // bit 0
  uint8_t bAlignPartitions;      // bit 0
  le::U64 newStart;              // first sector of the receiving area
  le::U64 newSize;               // its length in sectors
  FDISK::_GEOMETRY geometry;     // of the target disk
  le::U64 dstFirstUsableSector;
  le::U64 dstLastUsableSector;
};
#pragma pack(pop)
static_assert(sizeof(DISK_PARTITIONING_CALCULATE_OPTIONS) == 63);
static_assert(offsetof(DISK_PARTITIONING_CALCULATE_OPTIONS, geometry) == 19);
