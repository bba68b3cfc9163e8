// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/gptheaderhide.h"

#include <cstring>

#include "prim/tablerecords.h"

namespace FDISK {

namespace {
// A header sector is held as at least 512 bytes, as sector 0 is.
constexpr uint32_t kHeaderSectorLeast = 512;
}  // namespace

// The LBA is kept because Write takes none: the sector goes back to where it was read, so Read has
// to come first.
uint32_t CGptHeaderSector::Read(CSectorDevice& disk, uint64_t lba) {
  m_lba = lba;
  const uint32_t size = disk.SectorSize();
  m_bytes.assign(size < kHeaderSectorLeast ? kHeaderSectorLeast : size, 0);
  return disk.ReadSectors(lba, 1, m_bytes.data());
}

uint32_t CGptHeaderSector::Write(CSectorDevice& disk) const {
  return disk.WriteSectors(m_lba, 1, m_bytes.data());
}

// Sign, like Hide and Show, works on the bytes in memory and needs an earlier Read.
GptHeaderSign CGptHeaderSector::Sign() const {
  if (tablerec::HasGptSignature(m_bytes.data())) return GptHeaderSign::kShown;
  if (tablerec::HasHiddenGptSignature(m_bytes.data())) return GptHeaderSign::kHidden;
  return GptHeaderSign::kNone;
}

// Only the signature bytes change, and every other header field stays. The disk sees the change
// once Write is called.
void CGptHeaderSector::Hide() {
  std::memcpy(m_bytes.data(), tablerec::kGptHiddenSignature, tablerec::kGptSignatureBytes);
}

void CGptHeaderSector::Show() {
  std::memcpy(m_bytes.data(), tablerec::kGptSignature, tablerec::kGptSignatureBytes);
}

}  // namespace FDISK
