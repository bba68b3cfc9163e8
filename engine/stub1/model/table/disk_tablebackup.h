// SPDX-License-Identifier: GPL-2.0-or-later
// The sectors that hold a disk's partition tables, kept in memory while a
// style conversion rewrites them: the sectors in front of the first usable
// sector and those behind the last usable one (the GPT and its backup, or
// the MBR and the first track). A conversion that fails half-way writes
// them back so that the disk keeps the tables it had.
#pragma once
#include <cstdint>
#include <vector>

#include "mirel/errorcodes.h"

class CDisk;

class TableBackup {
 public:
  explicit TableBackup(CDisk* disk) : m_disk(disk) {}
  // Reads the two table areas; nothing is kept when a read fails.
  JRV_STATUS Read();
  // Writes back what Read kept; 0 when nothing was kept.
  JRV_STATUS Restore();

 private:
  struct Area {
    uint64_t first = 0;
    uint32_t count = 0;
    std::vector<uint8_t> bytes;
  };
  CDisk* m_disk;
  std::vector<Area> m_areas;
};
