// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/vdcapacity.h"

#include <cstring>

#include "engine/imagemgm/src/base/im.h"
#include "engine/imagemgm/src/base/imalloctable.h"
#include "engine/imagemgm/src/base/vimdisk.h"
#include "engine/imagemgm/src/vhd/vhdformat.h"
#include "mirel/errorcodes.h"

namespace VDRIVE {

const VendorRow g_Vendors[kVendorCount] = {
    {VD_CONTAINER_UNKNOWN, 0, "Unknown virtual image"},
    {VD_CONTAINER_FLAT, VIM::VIM_FORMAT_RAW, "Flat virtual image"},
    {VD_CONTAINER_VMDK, VIM::VIM_FORMAT_VMDK, "VMware virtual image"},
    {VD_CONTAINER_VHD, VIM::VIM_FORMAT_VHD, "VHD virtual image"},
    {VD_CONTAINER_VHDX, VIM::VIM_FORMAT_VHDX, "VHDX virtual image"},
    {VD_CONTAINER_HDD, VIM::VIM_FORMAT_HDD, "HDD virtual image"},
    {VD_CONTAINER_VDI, VIM::VIM_FORMAT_VDI, "VirtualBox virtual image"},
    {VD_CONTAINER_QVHD, VIM::VIM_FORMAT_QVHD, "Halvern virtual image"},
};

namespace {

// The largest capacity a VHD geometry holds (65296 x 255 x 255 sectors).
constexpr uint64_t kLargestVhd = 4245872400ull;

struct Geometry {
  uint32_t heads = 0;
  uint32_t sectors = 0;
  uint64_t cylinders = 0;
  uint64_t CylinderSize() const { return uint64_t{heads} * sectors; }
};

Geometry LbaGeometry(uint64_t sectors) {
  Geometry g;
  VIM::CalculateLBAGeometry(sectors, g.cylinders, g.heads, g.sectors);
  return g;
}

// A whole VHD geometry at least as large as `capacity`.
uint64_t FitToVhd(const _VIRTUAL_DRIVE_BASIC_INFO& info, uint64_t capacity) {
  VIM::VimCreationInfo creation{};
  VIM::VhdFormatInfo vhd{};
  vhd.kind = (info.flags & VD_FLAG_PREALLOCATED) ? 0 : 1;
  vhd.creatorHostOS = VIM::kVhdWi2k;
  std::memcpy(creation.formatInfo.bytes, &vhd, sizeof vhd);
  creation.size = capacity;
  for (;;) {
    uint64_t c = 0;
    uint32_t h = 0;
    uint32_t s = 0;
    VIM::GetVimGeometry(VIM::VIM_FORMAT_VHD, &creation, nullptr, &c, &h, &s);
    const uint64_t total = c * h * s;
    if (total >= capacity || total == 0) return total;
    creation.size = (c + 1) * h * s;
  }
}

}  // namespace

const VendorRow* FindVendor(uint32_t containerType) {
  for (const VendorRow& row : g_Vendors)
    if (row.containerType == containerType) return &row;
  return nullptr;
}

const VendorRow* FindVendorByMask(uint32_t formatMask) {
  for (const VendorRow& row : g_Vendors)
    if (row.formatMask == formatMask) return &row;
  return nullptr;
}

uint32_t GetLocalRWBlockCapacity(const _VIRTUAL_DRIVE_BASIC_INFO* info, uint64_t partSectors,
                                 uint64_t logicalSectors, uint32_t primaryCount,
                                 uint32_t logicalCount, uint64_t* capacity,
                                 uint64_t* extendedSize) {
  if (!info || !capacity || !extendedSize) return JRV_E_BAD_PARAMETER;
  // Without sectors there is no geometry to count cylinders in.
  if (partSectors == 0) return JRV_E_BAD_PARAMETER;
  const uint64_t extra = uint64_t{primaryCount} + 2 * uint64_t{logicalCount};
  Geometry g = LbaGeometry(partSectors);
  uint64_t c = partSectors / g.CylinderSize();
  // Larger disks get more heads: the target stays, and the cylinders are
  // counted again in each new geometry until they reach it.
  const uint64_t target = c + extra;
  while (c < target && c != 0) {
    uint64_t total = target * g.CylinderSize();
    if (total / g.CylinderSize() != target) total = (c + 1) * g.CylinderSize();
    g = LbaGeometry(total);
    c = total / g.CylinderSize();
  }
  uint64_t result = c * g.CylinderSize();
  if (info->containerType == VD_CONTAINER_VHD) {
    // Beyond the largest VHD geometry no fitting can succeed.
    if (result > kLargestVhd) return JRV_E_BAD_PARAMETER;
    result = FitToVhd(*info, result);
  }
  *capacity = result;
  *extendedSize = logicalSectors + 2 * uint64_t{logicalCount} * g.CylinderSize();
  return 0;
}

uint32_t GetLocalRWBlockLimits(uint32_t containerType, uint64_t* minSectors, uint64_t* maxSectors) {
  const VendorRow* row = FindVendor(containerType);
  if (!row || !minSectors || !maxSectors) return JRV_E_BAD_PARAMETER;
  VIM::GetVimLimits(row->formatMask, minSectors, maxSectors);
  return 0;
}

}  // namespace VDRIVE
