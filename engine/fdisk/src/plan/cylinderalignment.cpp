// SPDX-License-Identifier: GPL-2.0-or-later
// Cylinder arithmetic and the cylinder map of the copy-disk planner.
#include "engine/fdisk/src/plan/cylinderalignment.h"

#include <cstring>
#include <new>

#include "engine/fdisk/src/items/item.h"
#include "engine/fdisk/src/layout/dltrace.h"

namespace FDISK {

namespace {
inline constexpr char kAlignmentUnit[] = "jrv/fdisk/src/advpart, $Revision: 1.1 $";
}  // namespace

uint32_t CFdiskAlignment::Initialize(OMVL::CMemoryManager*, const _GEOMETRY* geometry) {
  if (!geometry) {
    FDISK_UNIT_ERROR(kAlignmentUnit, 50);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (static_cast<uint64_t>(geometry->TracksPerCylinder) * geometry->SectorsPerTrack == 0)
    return FDISK_E_INVALID_PARAMETER;
  std::memcpy(&m_geometry, geometry, sizeof m_geometry);
  return FDISK_OK;
}

uint64_t CFdiskAlignment::GetCylinderSize() const {
  return static_cast<uint64_t>(m_geometry.TracksPerCylinder) * m_geometry.SectorsPerTrack;
}

uint64_t CFdiskAlignment::GetAbsoluteSector(uint64_t cylinder, uint32_t head,
                                            uint32_t sector) const {
  return cylinder * GetCylinderSize() + static_cast<uint64_t>(head) * GetTrackSize() + sector - 1;
}

uint64_t CFdiskAlignment::GetCylinderEnd(uint64_t sector) const {
  return (GetCylinder(sector) + 1) * GetCylinderSize() - 1;
}

uint32_t CDiskCylindersMap::Initialize(OMVL::CMemoryManager* mm, const _GEOMETRY* geometry,
                                       uint64_t firstUsable, uint64_t lastUsable) {
  if (!geometry) {
    FDISK_UNIT_ERROR(kAlignmentUnit, 50);
    return FDISK_E_INVALID_PARAMETER;
  }
  std::memcpy(&m_geometry, geometry, sizeof m_geometry);
  m_firstUsable = firstUsable;
  m_lastUsable = lastUsable;
  m_mm = mm;
  if (lastUsable >= geometry->TotalSectors) return FDISK_E_INVALID_PARAMETER;
  m_alignment.reset(new (std::nothrow) CFdiskAlignment);
  if (!m_alignment) {
    FDISK_UNIT_ERROR(kAlignmentUnit, 2);
    return FDISK_E_NO_MEMORY;
  }
  if (const uint32_t status = m_alignment->Initialize(mm, geometry)) {
    m_alignment.reset();
    return status;
  }
  MarkAllCylindersFree();
  return FDISK_OK;
}

void CDiskCylindersMap::MarkAllCylindersFree() {
  m_nextFree = 0;
  if (m_alignment) {
    const uint64_t cylinder = m_alignment->GetCylinderSize();
    if (m_firstUsable >= cylinder) m_nextFree = (m_firstUsable + cylinder - 1) / cylinder;
  }
  m_extendedStart = 0;
  m_extendedCount = 0;
}

uint32_t CDiskCylindersMap::SetUsableArea(uint64_t first, uint64_t count) {
  if (count == 0 || first + count < first) return FDISK_E_INVALID_PARAMETER;
  m_firstUsable = first;
  m_lastUsable = first + count - 1;
  MarkAllCylindersFree();
  return FDISK_OK;
}

uint64_t CDiskCylindersMap::LastWholeCylinder() const {
  if (!m_alignment) return 0;
  uint64_t last = m_alignment->GetCylinder(m_lastUsable);
  if (m_alignment->GetCylinderEnd(m_lastUsable) > m_lastUsable) last = last ? last - 1 : 0;
  return last;
}

void CDiskCylindersMap::GetWorkingArea(uint64_t* firstCylinder, uint64_t* count) const {
  *firstCylinder = m_nextFree;
  *count = 0;
  if (!m_alignment) return;
  uint64_t last = m_alignment->GetCylinder(m_lastUsable);
  const bool whole = m_alignment->GetCylinderEnd(m_lastUsable) <= m_lastUsable;
  if (!whole) {
    if (last == 0) return;
    --last;
  }
  if (last >= m_nextFree) *count = last - m_nextFree + 1;
}

void CDiskCylindersMap::GetExtendedPartitionArea(uint64_t* startCylinder, uint64_t* count) const {
  *startCylinder = m_extendedStart;
  *count = m_extendedCount;
}

uint32_t CDiskCylindersMap::PlacePartition(bool primary, bool checkBounds, uint64_t size,
                                           uint64_t* startCylinder, uint64_t* cylinderCount,
                                           uint64_t* offset) {
  if (!m_alignment) {
    FDISK_UNIT_ERROR(kAlignmentUnit, 50);
    return FDISK_E_INVALID_PARAMETER;
  }
  const uint64_t cylinder = m_alignment->GetCylinderSize();
  const uint64_t track = m_alignment->GetTrackSize();
  uint64_t first = m_nextFree;
  uint64_t skip = 0;
  if (!primary) {
    // Room for the logical partition's extended boot record.
    if (first == 0) first = 1;
    skip = track;
  } else if (first == 0) {
    skip = m_firstUsable >= track ? m_firstUsable : track;
  }
  if (first > (UINT64_MAX - skip) / cylinder || first * cylinder + skip > UINT64_MAX - size) {
    _FDiskTrace("CDiskCylindersMap::PlacePartition: size is too big for UINT64.\n");
    return FDISK_E_INVALID_PARAMETER;
  }
  const uint64_t start = first * cylinder + skip;
  uint64_t count = 0;
  if (start + size > 0) {
    const uint64_t lastCylinder = m_alignment->GetCylinder(start + size - 1);
    count = lastCylinder >= first ? lastCylinder - first + 1 : 0;
    if (checkBounds && start + size - 1 > m_lastUsable) {
      _FDiskTrace("CDiskCylindersMap::PlacePartition: size is too big.\n");
      return FDISK_E_DOES_NOT_FIT;
    }
  }
  *startCylinder = first;
  *cylinderCount = count;
  *offset = skip;
  m_nextFree = first + count;
  if (!primary) {
    if (m_extendedStart == 0) m_extendedStart = first;
    m_extendedCount += count;
  }
  return FDISK_OK;
}

}  // namespace FDISK
