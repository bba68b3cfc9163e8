// SPDX-License-Identifier: GPL-2.0-or-later
// Sizing virtual drives: the containers the engine knows with the image
// formats behind them, the capacity a new drive needs for a set of
// partitions, and the size limits of a container type.
#pragma once
#include <cstdint>

#include "engine/api/vdbasicinfo.h"

namespace VDRIVE {

struct VendorRow {
  uint32_t containerType;
  uint32_t formatMask;  // the image library's
  const char* name;     // the model a drive reports
};

// The containers the engine knows, searched front to back (VHDX stands
// before HDD): container type to the image library's format mask, and the
// model a drive reports.
inline constexpr uint32_t kVendorCount = 8;
extern const VendorRow g_Vendors[kVendorCount];

// The row of a container type, or null.
const VendorRow* FindVendor(uint32_t containerType);
// The first row of an image-library format mask, or null.
const VendorRow* FindVendorByMask(uint32_t formatMask);

// In sectors: a capacity of whole cylinders with a cylinder of room for
// each primary partition and two for each logical one, fitted to a whole
// VHD geometry for VHD containers; and the extended partition's size.
uint32_t GetLocalRWBlockCapacity(const _VIRTUAL_DRIVE_BASIC_INFO* info, uint64_t partSectors,
                                 uint64_t logicalSectors, uint32_t primaryCount,
                                 uint32_t logicalCount, uint64_t* capacity, uint64_t* extendedSize);

uint32_t GetLocalRWBlockLimits(uint32_t containerType, uint64_t* minSectors, uint64_t* maxSectors);

}  // namespace VDRIVE
