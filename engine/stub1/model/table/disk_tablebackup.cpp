// SPDX-License-Identifier: GPL-2.0-or-later
// The table sectors of a disk kept across a style conversion.
#include "engine/stub1/model/table/disk_tablebackup.h"

#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/table/disksectors.h"

JRV_STATUS TableBackup::Read() {
  m_areas.Clear();
  if (!m_disk || !CBaseObj::IsWriteEnable()) return JRV_OK;
  CDiskSectors sectors(m_disk);
  return m_areas.Read(sectors, FDISK::TableAreaBounds{.diskSectors = m_disk->GetSize(),
                                                      .firstUsable = m_disk->GetFirstUsableSector(),
                                                      .lastUsable = m_disk->GetLastUsableSector()});
}

JRV_STATUS TableBackup::Restore() {
  BreakGuard guard;
  CDiskSectors sectors(m_disk);
  return m_areas.Restore(sectors);
}
