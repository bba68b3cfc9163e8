// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/src/items/partwindow.h"

#include <cstdint>
#include <new>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/fdisk/src/items/item.h"

namespace FDISK {

namespace {

// log2 of a block size: the powers of two from 512 to 32 MiB, 9 otherwise.
uint8_t BlockShift(uint32_t bytes) {
  for (uint8_t shift = 9; shift <= 25; ++shift)
    if (bytes == (1u << shift)) return shift;
  return 9;
}

}  // namespace

CPartWindowRWBlock::CPartWindowRWBlock(OMVL::CMemoryManager* mm, CDiskRWBlock* disk, uint64_t start,
                                       uint64_t size, bool readOnly)
    : m_mm(mm), m_disk(disk), m_readOnly(readOnly), m_start(start), m_size(size) {
  // The disk is used at once, so it must not be null; CreatePartRWBlock checks that. Until
  // SetBlockSize is called, a block is one sector.
  m_sectorShift = BlockShift(disk->GetSectorSize());
  m_blockShift = m_sectorShift;
}

// A size that BlockShift does not know selects 512, so GetBlockSize tells what is in effect. Block
// numbers and GetNumberOfBlocks follow the new size at once.
void CPartWindowRWBlock::SetBlockSize(uint32_t size) {
  if (size != GetBlockSize()) m_blockShift = BlockShift(size);
}

uint32_t CPartWindowRWBlock::ReadBlocks(const uint64_t& block, void* buffer, uint32_t count) {
  return ReadWriteBlocks(block, buffer, count, kRead);
}

uint32_t CPartWindowRWBlock::WriteBlocks(const uint64_t& block, const void* buffer,
                                         uint32_t count) {
  if (m_readOnly) return OMVL::OMVL_E_ACCESS_DENIED;
  // The cast only lets both directions share one method; in kWrite mode the buffer goes on to
  // WriteBlocks alone.
  return ReadWriteBlocks(block, const_cast<void*>(buffer), count, kWrite);
}

uint32_t CPartWindowRWBlock::Verify(const uint64_t& block, uint32_t count) {
  // No buffer is needed, as the kVerify branch never passes one on.
  return ReadWriteBlocks(block, nullptr, count, kVerify);
}

uint32_t CPartWindowRWBlock::Flush() { return m_disk ? m_disk->Flush() : 0; }

void CPartWindowRWBlock::Destroy() {
  // Copied because m_mm ends with the object. The disk block is not owned and stays as it is.
  OMVL::CMemoryManager* mm = m_mm;
  this->~CPartWindowRWBlock();
  mm->Free(this);
}

uint32_t CPartWindowRWBlock::ReadWriteBlocks(uint64_t block, void* buffer, uint32_t count,
                                             Mode mode) {
  if (!m_disk) {
    FDISK_UNIT_ERROR(kPrtRwUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  // An empty transfer succeeds before the range check, whatever its block number.
  if (count == 0) return FDISK_OK;
  // A transfer outside the window would reach a neighbour's data; blocks
  // smaller than a sector cannot be expressed at all.
  const uint64_t blocks = GetNumberOfBlocks();
  // The order matters. The shift test comes first, so the later shift counts cannot be negative;
  // block > blocks comes before the subtraction, which then cannot wrap. With 100 blocks, a
  // transfer at block 98 may take 2 blocks but not 3. The last test keeps the sector count within
  // the 32 bits passed to the disk.
  if (m_blockShift < m_sectorShift || block > blocks || count > blocks - block ||
      (static_cast<uint64_t>(count) << (m_blockShift - m_sectorShift)) > UINT32_MAX) {
    FDISK_UNIT_ERROR(kPrtRwUnit, OMVL::OMVL_E_BAD_PARAMETER);
    return OMVL::OMVL_E_BAD_PARAMETER;
  }
  // With 4096-byte blocks, 512-byte sectors and a window at 1 MiB, block 2 lies at byte 1056768,
  // which is sector 2064; 3 blocks make 24 sectors. The start has to be a multiple of the sector
  // size.
  const uint64_t sector = ((block << m_blockShift) + m_start) >> m_sectorShift;
  const uint32_t sectors = count << (m_blockShift - m_sectorShift);
  OMVL::CRWBlock::CBlockSize scope(m_disk, GetSectorSize());
  uint32_t status = FDISK_OK;
  switch (mode) {
    case kRead:
      status = m_disk->ReadBlocks(sector, buffer, sectors);
      break;
    case kWrite:
      status = m_disk->WriteBlocks(sector, buffer, sectors);
      break;
    case kVerify:
      status = m_disk->Verify(sector, sectors);
      break;
    default:
      FDISK_UNIT_ERROR(kPrtRwUnit, 1);
      break;
  }
  if (status) FDISK_UNIT_ERROR(kPrtRwUnit, status);
  return status;
}

// On failure *block is left untouched. On success the window keeps mm, and its Destroy gives the
// memory back there.
uint32_t CreatePartRWBlock(CDiskRWBlock* disk, OMVL::CMemoryManager* mm, uint64_t start,
                           uint64_t size, bool readOnly, CVolumeRWBlock** block) {
  if (!disk || !mm || !block) {
    FDISK_UNIT_ERROR(kPrtRwUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  void* p = mm->Malloc(sizeof(CPartWindowRWBlock));
  if (!p) {
    FDISK_UNIT_ERROR(kPrtRwUnit, 2);
    return FDISK_E_NO_MEMORY;
  }
  *block = new (p) CPartWindowRWBlock(mm, disk, start, size, readOnly);
  return FDISK_OK;
}

}  // namespace FDISK
