// SPDX-License-Identifier: GPL-2.0-or-later
// Cylinder arithmetic of the copy-disk planner: sectors to and from
// cylinder/head/sector positions, and a map that places partitions one
// after another on whole cylinders of a target disk. All positions and
// sizes are target sectors.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/fdisk/copydiskfacet.h"

namespace OMVL {
class CMemoryManager;
}

namespace FDISK {

class CFdiskAlignment {
 public:
  // 87 without a geometry or with an empty cylinder.
  uint32_t Initialize(OMVL::CMemoryManager* mm, const _GEOMETRY* geometry);
  uint64_t GetCylinderSize() const;
  uint64_t GetTrackSize() const { return m_geometry.SectorsPerTrack; }
  // Sector numbers count from 1.
  uint64_t GetAbsoluteSector(uint64_t cylinder, uint32_t head, uint32_t sector) const;
  uint64_t GetCylinder(uint64_t sector) const { return sector / GetCylinderSize(); }
  uint64_t GetCylinderEnd(uint64_t sector) const;

 private:
  _GEOMETRY m_geometry{};
};

class CDiskCylindersMap {
 public:
  uint32_t Initialize(OMVL::CMemoryManager* mm, const _GEOMETRY* geometry, uint64_t firstUsable,
                      uint64_t lastUsable);
  void MarkAllCylindersFree();
  uint32_t SetUsableArea(uint64_t first, uint64_t count);
  // From the next free cylinder to the last whole cylinder of the usable
  // area.
  void GetWorkingArea(uint64_t* firstCylinder, uint64_t* count) const;
  // The last whole cylinder of the usable area (0 when there is none).
  uint64_t LastWholeCylinder() const;
  void GetExtendedPartitionArea(uint64_t* startCylinder, uint64_t* count) const;
  // Places a partition of size sectors at the next free cylinder; with
  // checkBounds, 0x8004042A when it ends past the usable area.
  uint32_t PlacePartition(bool primary, bool checkBounds, uint64_t size, uint64_t* startCylinder,
                          uint64_t* cylinderCount, uint64_t* offset);
  uint64_t NextFreeCylinder() const { return m_nextFree; }
  const CFdiskAlignment* Alignment() const { return m_alignment.get(); }

 private:
  _GEOMETRY m_geometry{};
  uint64_t m_firstUsable = 0;
  uint64_t m_lastUsable = 0;
  uint64_t m_nextFree = 0;
  uint64_t m_extendedStart = 0;
  uint64_t m_extendedCount = 0;
  std::unique_ptr<CFdiskAlignment> m_alignment;
  OMVL::CMemoryManager* m_mm = nullptr;
};

}  // namespace FDISK
