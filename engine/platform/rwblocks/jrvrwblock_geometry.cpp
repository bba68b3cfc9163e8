// SPDX-License-Identifier: GPL-2.0-or-later
// The geometry that the disk information shows may come from the settings:
// given by hand, or taken from the MBR's partition entries, so that the
// partition-table library computes CHS values the way the disk was
// partitioned.
#include <algorithm>
#include <memory>
#include <new>

#include "engine/api/fdisk/mbrsector.h"
#include "engine/base/stubmanbase.h"
#include "engine/platform/disks/absrw.h"
#include "engine/platform/rwblocks/jrvrwblock.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layout.h"

namespace {

enum : uint8_t { CHS_AUTO = 0, CHS_FROM_MBR = 1, CHS_MANUAL = 2 };

constexpr uint8_t kBootable = 0x80;

// An entry of a known type: any type but 0 (no type byte hides into 0).
bool KnownType(const FDISK::MbrPartitionEntry* entry) { return entry->Type != 0; }

// The active entry of a known type among slots 3, 2 and 1, else slot 0.
const FDISK::MbrPartitionEntry* GeometryEntry(const uint8_t* sector) {
  for (uint32_t slot = 3; slot >= 1; --slot) {
    const FDISK::MbrPartitionEntry* entry = FDISK::MbrSlot(sector, slot);
    if (entry->Status == kBootable && KnownType(entry)) return entry;
  }
  return FDISK::MbrSlot(sector, 0);
}

}  // namespace

uint32_t CJrvRWBlock::OverrideGeometry() {
  const t_Layout* layout = CStubManBase::Settings();
  if (!layout) return JRV_OK;  // no settings: the disk's own geometry
  uint64_t cylinderSize = 0;   // sectors per cylinder
  uint32_t trackSize = 0;      // sectors per track

  if (layout->chsMode == CHS_MANUAL) {
    cylinderSize = layout->manualCylinderSize;
    trackSize = layout->manualTrackSize;
  } else if (layout->chsMode == CHS_FROM_MBR) {
    // Allocated without throwing: the disk model creates blocks through here.
    std::unique_ptr<uint8_t[]> sector(new (std::nothrow)
                                          uint8_t[std::max<uint32_t>(m_params.blockSize, 512)]);
    if (!sector) return JRV_E_NO_MEMORY;
    if (const uint32_t status = AbsRw(0, &m_params, 0, 1, sector.get()); status != JRV_OK)
      return status;
    const FDISK::MbrPartitionEntry* entry = GeometryEntry(sector.get());
    if (KnownType(entry)) {
      // The entry's end tells heads and sectors per track; a cylinder is
      // both together.
      trackSize = entry->EndChs[1] & 0x3F;
      cylinderSize = static_cast<uint64_t>(entry->EndChs[0] + 1) * trackSize;
    }
  }
  if (cylinderSize == 0 || trackSize == 0) return JRV_OK;

  m_info.Cylinders = static_cast<uint64_t>(m_params.sectors) / cylinderSize;
  const uint64_t tracks = cylinderSize / trackSize;
  m_info.TracksPerCylinder = tracks ? static_cast<uint32_t>(tracks) : 1u;
  m_info.SectorsPerTrack = trackSize;
  return JRV_OK;
}
