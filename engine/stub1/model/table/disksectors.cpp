// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/model/table/disksectors.h"

#include "engine/stub1/model/disk/disk.h"

uint32_t CDiskSectors::SectorSize() const { return m_disk->GetSectorSize(); }

uint32_t CDiskSectors::ReadSectors(uint64_t first, uint32_t count, void* buffer) {
  return m_disk->DiskRead(first, count, buffer, nullptr);
}

uint32_t CDiskSectors::WriteSectors(uint64_t first, uint32_t count, const void* buffer) {
  return m_disk->DiskWrite(first, count, buffer, nullptr);
}
