// SPDX-License-Identifier: GPL-2.0-or-later
// The sectors that hold a disk's partition tables as a whole: kept in
// memory while a style conversion rewrites them (the sectors in front of
// the first usable sector and those behind the last usable one: sector 0
// and the GPT, the GPT's backup), and written back when the conversion
// fails half-way; and the table sectors a conversion leaves behind
// (the old GPT, a dynamic-disk database) zeroed.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/api/fdisk/sectordevice.h"

namespace FDISK {

// Where a disk's tables end and begin again, in its sectors.
struct TableAreaBounds {
  uint64_t diskSectors = 0;
  uint64_t firstUsable = 0;
  uint64_t lastUsable = 0;
};

class CTableAreas {
 public:
  // Reads the front area (up to the first usable sector, at least a GPT's
  // 34 sectors of 512 bytes) and the tail area (behind the last usable
  // sector, at least as much); nothing is kept when a read fails.
  uint32_t Read(CSectorDevice& disk, const TableAreaBounds& bounds);
  // Writes back what Read kept, every area even when one fails; the first
  // failure, 0 when nothing was kept.
  uint32_t Restore(CSectorDevice& disk) const;
  void Clear() { m_areas.clear(); }

 private:
  struct Area {
    uint64_t first = 0;
    uint32_t count = 0;
    std::vector<uint8_t> bytes;
  };
  std::vector<Area> m_areas;
};

// A run of sectors: the first and how many.
struct SectorRun {
  uint64_t first = 0;
  uint32_t count = 0;
};
// Zeroes each run in one write, in the order given; the first failure ends
// it.
uint32_t EraseTableSectors(CSectorDevice& disk, const std::vector<SectorRun>& runs);

// Table sectors an archive kept (sector 0, a GPT, extended boot records)
// written back as they were, `count` sectors from `first` on; the caller
// has checked that they fit the disk. The device's status.
uint32_t WriteArchivedTableSectors(CSectorDevice& disk, uint64_t first, uint32_t count,
                                   const uint8_t* bytes);

}  // namespace FDISK
