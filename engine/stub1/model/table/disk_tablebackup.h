// SPDX-License-Identifier: GPL-2.0-or-later
// The sectors that hold a disk's partition tables, kept in memory while a
// style conversion rewrites them (the partition-table library's table
// areas, engine/fdisk/tableareas.h). A conversion that fails half-way
// writes them back so that the disk keeps the tables it had.
#pragma once
#include "engine/fdisk/tableareas.h"
#include "mirel/errorcodes.h"

class CDisk;

class TableBackup {
 public:
  explicit TableBackup(CDisk* disk) : m_disk(disk) {}
  // Reads the two table areas; nothing is kept when a read fails, nor while
  // writing is off.
  JRV_STATUS Read();
  // Writes back what Read kept; 0 when nothing was kept.
  JRV_STATUS Restore();

 private:
  CDisk* m_disk;
  FDISK::CTableAreas m_areas;
};
