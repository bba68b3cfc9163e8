// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/movewindow.h"

#include "compat/omvl/omvl_errors.h"
#include "engine/stub1/disk.h"

CMoveWindowRWBlock::CMoveWindowRWBlock(CDisk* disk, uint64_t first, uint64_t last)
    : m_disk(disk),
      m_first(first),
      m_sectors(last >= first ? last - first + 1 : 0),
      m_sectorSize(disk ? disk->GetSectorSize() : 512),
      m_blockSize(m_sectorSize) {}

void CMoveWindowRWBlock::SetBlockSize(uint32_t size) {
  if (size >= m_sectorSize && size % m_sectorSize == 0) m_blockSize = size;
}

uint64_t CMoveWindowRWBlock::GetNumberOfBlocks() {
  return m_sectors / (m_blockSize / m_sectorSize);
}

bool CMoveWindowRWBlock::Place(uint64_t firstBlock, uint32_t count, uint64_t* sector,
                               uint32_t* sectors) const {
  const uint64_t per = m_blockSize / m_sectorSize;
  const uint64_t n = static_cast<uint64_t>(count) * per;
  // Unsigned arithmetic wraps: a block address "before" the window lands
  // in front of its first sector.
  const uint64_t at = m_first + firstBlock * per;
  const uint64_t size = m_disk ? m_disk->GetSize() : 0;
  if (n > UINT32_MAX || at >= size || n > size - at) return false;
  *sector = at;
  *sectors = static_cast<uint32_t>(n);
  return true;
}

uint32_t CMoveWindowRWBlock::ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) {
  uint64_t sector = 0;
  uint32_t sectors = 0;
  if (!Place(first, count, &sector, &sectors)) return OMVL::OMVL_E_BAD_PARAMETER;
  return m_disk->DirectRead(sector, sectors, buffer) ? OMVL::OMVL_E_READ_DATA : 0;
}

uint32_t CMoveWindowRWBlock::WriteBlocks(const uint64_t& first, const void* buffer,
                                         uint32_t count) {
  uint64_t sector = 0;
  uint32_t sectors = 0;
  if (!Place(first, count, &sector, &sectors)) return OMVL::OMVL_E_BAD_PARAMETER;
  return m_disk->DirectWrite(sector, sectors, buffer) ? OMVL::OMVL_E_WRITE : 0;
}

uint32_t CMoveWindowRWBlock::Flush() {
  if (m_disk) m_disk->Flush();
  return 0;
}
