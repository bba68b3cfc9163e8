// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/ebrchain.h"

#include "engine/fdisk/mbrrecord.h"

namespace FDISK {

// Writes, clears and reads extended boot records, one sector each, and passes on the device's
// status; CEbrSector::Write puts the bytes back where the last Read took them from.
uint32_t WriteEbr(CSectorDevice& disk, const EbrRecord& record) {
  std::vector<uint8_t> sector = NewEbrSector(disk.SectorSize());
  *EbrOwnEntry(sector.data()) = record.own;
  *EbrLinkEntry(sector.data()) = record.link;
  return disk.WriteSectors(record.sector, 1, sector.data());
}

uint32_t WriteEbrChain(CSectorDevice& disk, const std::vector<EbrRecord>& records) {
  // Last record first: if a write fails, the records ahead of it have not been touched yet.
  for (auto r = records.rbegin(); r != records.rend(); ++r)
    if (const uint32_t status = WriteEbr(disk, *r)) return status;
  return 0;
}

uint32_t WriteEmptyEbr(CSectorDevice& disk, uint64_t sector) {
  const uint32_t size = disk.SectorSize();
  // The buffer has at least 512 bytes even for a device that reports smaller sectors.
  std::vector<uint8_t> zeros(size < 512 ? 512 : size, 0);
  return disk.WriteSectors(sector, 1, zeros.data());
}

uint32_t CEbrSector::Read(CSectorDevice& disk, uint64_t sector) {
  const uint32_t size = disk.SectorSize();
  m_sector = sector;
  m_bytes.assign(size < 512 ? 512 : size, 0);
  return disk.ReadSectors(sector, 1, m_bytes.data());
}

uint32_t CEbrSector::Write(CSectorDevice& disk) const {
  return disk.WriteSectors(m_sector, 1, m_bytes.data());
}

}  // namespace FDISK
