// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/sectorzero.h"

#include <algorithm>
#include <cstring>

#include "prim/byteorder.h"

namespace FDISK {

namespace {
// A sector 0 smaller than an MBR is still held whole as an MBR.
constexpr uint32_t kSectorZeroLeast = 512;
}  // namespace

uint32_t CSectorZero::Read(CSectorDevice& disk) { return ReadCopy(disk, 0); }

uint32_t CSectorZero::ReadCopy(CSectorDevice& disk, uint64_t sector) {
  const uint32_t size = disk.SectorSize();
  // The bytes stay where they are while the size does (see BootArea).
  const size_t held = size < kSectorZeroLeast ? kSectorZeroLeast : size;
  if (m_bytes.size() != held) m_bytes.assign(held, 0);
  // The device status is passed on as it is; 0 means success, which WriteMbrTable relies on.
  return disk.ReadSectors(sector, 1, m_bytes.data());
}

void CSectorZero::Clear(uint32_t sectorSize) {
  m_bytes.assign(sectorSize < kSectorZeroLeast ? kSectorZeroLeast : sectorSize, 0);
}

// Takes the bytes as they are held, so Read, ReadCopy or Clear must have sized the buffer before.
uint32_t CSectorZero::Write(CSectorDevice& disk) const {
  return disk.WriteSectors(0, 1, m_bytes.data());
}

uint32_t CSectorZero::WriteCopy(CSectorDevice& disk, uint64_t sector) const {
  return disk.WriteSectors(sector, 1, m_bytes.data());
}

// Only the code bytes change; unlike PutBootCode, no boot signature is set.
void CSectorZero::ReplaceBootCode(const uint8_t* code) {
  std::memcpy(m_bytes.data(), code, kMbrBootCodeSize);
}

uint32_t CSectorZero::DiskSignature() const {
  return le::u32(m_bytes.data() + kMbrSignatureOffset);
}

void CSectorZero::SetDiskSignature(uint32_t signature) {
  le::put<uint32_t>(m_bytes.data() + kMbrSignatureOffset, signature);
}

uint8_t* CSectorZero::ReserveBootArea() {
  ClearBootArea(m_bytes.data());
  // Bytes from 512 on are cleared as well, which matters for larger sectors; the table and boot
  // signature in between survive. The returned pointer goes into m_bytes and holds only until a
  // read or Clear changes the buffer's size.
  std::fill(m_bytes.begin() + kSectorZeroLeast, m_bytes.end(), 0);
  return m_bytes.data();
}

uint32_t WriteMbrTable(CSectorDevice& disk, const MbrTable& table) {
  CSectorZero sector;
  if (const uint32_t rc = sector.Read(disk)) return rc;
  // The sector is read first so that its other bytes are kept, and a table that is already there
  // costs no write.
  if (sector.HoldsTable(table)) return 0;
  sector.SetTable(table);
  return sector.Write(disk);
}

}  // namespace FDISK
