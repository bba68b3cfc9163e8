// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/tableareas.h"

#include <algorithm>
#include <utility>

namespace FDISK {

namespace {

// The front area reaches at least over the first track's GPT room (34
// sectors of 512 bytes), the tail area over the backup GPT.
constexpr uint32_t kTableAreaBytes = 34 * 512;
// Neither area reaches further than this: no table keeps its sectors
// further from the disk's ends. A disk whose usable range does not match
// its size (a table that is not there, or one made for a smaller disk)
// would otherwise have the whole gap read into memory.
constexpr uint64_t kMostAreaBytes = 16ull << 20;

}  // namespace

uint32_t CTableAreas::Read(CSectorDevice& disk, const TableAreaBounds& bounds) {
  m_areas.clear();
  const uint32_t ss = disk.SectorSize();
  const uint64_t size = bounds.diskSectors;
  const uint64_t least = (kTableAreaBytes + ss - 1) / ss;
  const uint64_t most = std::max<uint64_t>(least, kMostAreaBytes / ss);
  uint64_t front = std::clamp<uint64_t>(bounds.firstUsable, least, most);
  uint64_t tailFirst = bounds.lastUsable + 1;
  if (tailFirst > size || size - tailFirst < least) tailFirst = size > least ? size - least : 0;
  if (size - tailFirst > most) tailFirst = size - most;
  if (front > size) front = size;
  Area head{0, static_cast<uint32_t>(front), {}};
  Area tail{tailFirst, static_cast<uint32_t>(size - tailFirst), {}};
  for (Area a : {head, tail}) {
    if (a.count == 0) continue;
    a.bytes.resize(static_cast<size_t>(a.count) * ss);
    if (const uint32_t status = disk.ReadSectors(a.first, a.count, a.bytes.data())) {
      m_areas.clear();
      return status;
    }
    m_areas.push_back(std::move(a));
  }
  return 0;
}

uint32_t CTableAreas::Restore(CSectorDevice& disk) const {
  uint32_t first = 0;
  for (const Area& a : m_areas) {
    const uint32_t status = disk.WriteSectors(a.first, a.count, a.bytes.data());
    if (first == 0) first = status;
  }
  return first;
}

uint32_t EraseTableSectors(CSectorDevice& disk, const std::vector<SectorRun>& runs) {
  uint32_t most = 0;
  for (const SectorRun& r : runs) most = std::max(most, r.count);
  const std::vector<uint8_t> zeros(static_cast<size_t>(most) * disk.SectorSize(), 0);
  for (const SectorRun& r : runs)
    if (const uint32_t status = disk.WriteSectors(r.first, r.count, zeros.data())) return status;
  return 0;
}

uint32_t WriteArchivedTableSectors(CSectorDevice& disk, uint64_t first, uint32_t count,
                                   const uint8_t* bytes) {
  return disk.WriteSectors(first, count, bytes);
}

}  // namespace FDISK
