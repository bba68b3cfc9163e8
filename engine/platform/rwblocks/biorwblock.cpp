// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/rwblocks/biorwblock.h"

#include <cstdlib>
#include <cstring>

#include "compat/omvl/services/omvl_base.h"
#include "compat/omvl/services/omvl_errors.h"
#include "engine/base/diskbase.h"
#include "engine/platform/disks/absrw.h"
#include "engine/platform/disks/dprms.h"
#include "engine/platform/disks/surftest.h"
#include "mirel/errorcodes.h"

uint32_t CBIORWBlock::Create(dprms_* params, const uint64_t& start, const uint64_t& end,
                             CDiskBase* disk) {
  if (!params) return JRV_E_BAD_PARAMETER;
  const uint64_t total = params->sectors;
  // A window must lie on its disk, or a partition block could reach the
  // sectors of its neighbours.
  if (total == 0 || start >= total - 1 || end < start || end > total) return JRV_E_BAD_PARAMETER;
  m_params = params;
  m_windowStart = start;
  m_lastSector = total - 1;
  m_windowLength = end - start;
  m_imageDisk = (disk && disk->IsVHD()) ? disk : nullptr;
  m_sectorExp = static_cast<uint8_t>(OMVL::GetLog2OfBlockSize(params->blockSize));
  m_blockExp = m_sectorExp;
  if (params->flags & DPRM_FLAG_READ_ONLY) m_mode = MODE_READ;
  return JRV_OK;
}

bool CBIORWBlock::IsInited() {
  return m_params && m_params->driveCode >= 0x80 && m_windowLength != 0 &&
         m_params->cylinders != 0 && m_params->heads != 0 && m_params->sectorsPerTrack != 0 &&
         m_blockExp != 0 && m_sectorExp != 0;
}

uint32_t CBIORWBlock::GetBlockSize() { return IsInited() ? 1u << m_blockExp : 0; }

void CBIORWBlock::SetBlockSize(uint32_t size) {
  m_blockExp = static_cast<uint8_t>(OMVL::GetLog2OfBlockSize(size));
}

uint64_t CBIORWBlock::GetNumberOfBlocks() {
  // Blocks smaller than a sector cannot be transferred at all.
  if (!IsInited() || m_blockExp < m_sectorExp) return 0;
  return m_windowLength >> (m_blockExp - m_sectorExp);
}

uint32_t CBIORWBlock::GetSectorSize() {
  return m_params ? static_cast<uint32_t>(m_params->blockSize) : 0;
}

bool CBIORWBlock::ToSectors(uint64_t firstBlock, uint32_t count, uint64_t* sector,
                            uint32_t* sectors) const {
  const unsigned shift = m_blockExp - m_sectorExp;
  if (m_floating) {
    // Signed, relative to the window's start; the whole range on the disk.
    const int64_t block = static_cast<int64_t>(firstBlock);
    const int64_t limit = static_cast<int64_t>((m_lastSector + 1) >> shift);
    if (block < -limit || block > limit) return false;
    const int64_t first = static_cast<int64_t>(m_windowStart) + block * (int64_t{1} << shift);
    const uint64_t n = static_cast<uint64_t>(count) << shift;
    if (first < 0 || n > UINT32_MAX || static_cast<uint64_t>(first) > m_lastSector + 1 ||
        n > m_lastSector + 1 - static_cast<uint64_t>(first))
      return false;
    *sector = static_cast<uint64_t>(first);
    *sectors = static_cast<uint32_t>(n);
    return true;
  }
  if (firstBlock > (m_windowLength >> shift)) return false;
  const uint64_t first = firstBlock << shift;
  const uint64_t n = static_cast<uint64_t>(count) << shift;
  if (n > m_windowLength - first || n > UINT32_MAX) return false;
  *sector = m_windowStart + first;
  *sectors = static_cast<uint32_t>(n);
  return true;
}

uint32_t CBIORWBlock::ReadWriteBlocks(const uint64_t& firstBlock, void* buffer, uint32_t count,
                                      MODES mode) {
  if ((mode & m_mode) == 0) return OMVL::OMVL_E_ACCESS_DENIED;
  if (m_blockExp < m_sectorExp) return JRV_E_BAD_PARAMETER;
  uint64_t sector = 0;
  uint32_t sectors = 0;
  if (!m_params || !ToSectors(firstBlock, count, &sector, &sectors)) return JRV_E_BAD_PARAMETER;

  const bool read = (mode == MODE_READ);
  const size_t bytes = static_cast<size_t>(sectors) << m_sectorExp;
  void* io = buffer;
  if (reinterpret_cast<uintptr_t>(buffer) % 4 != 0) {
    io = std::malloc(bytes ? bytes : 1);
    if (!io) return OMVL::OMVL_E_NO_MEMORY;
    if (!read) std::memcpy(io, buffer, bytes);
  }

  uint32_t status;
  if (m_imageDisk)
    status = read ? m_imageDisk->DirectRead(sector, sectors, io)
                  : m_imageDisk->DirectWrite(sector, sectors, io);
  else
    status = AbsRw(read ? 0u : uint32_t{ABSRW_WRITE}, m_params, sector, sectors, io);
  // The disk layer's failure number is no status of any family: whoever
  // reads this block (the file-system and partition-table libraries, the
  // restart record) passes a named engine code on, which has a text.
  if (status == ABSRW_DEVICE_FAILURE) status = JRV_E_DISK_IO;

  if (io != buffer) {
    if (read && status == 0) std::memcpy(buffer, io, bytes);
    std::free(io);
  }
  return status;
}

uint32_t CBIORWBlock::Verify(const uint64_t& firstBlock, uint32_t count) {
  if (m_blockExp < m_sectorExp) return JRV_E_BAD_PARAMETER;
  uint64_t sector = 0;
  uint32_t sectors = 0;
  // The surface test may write (inverted, then restored): the range must
  // stay inside the window like any transfer.
  if (!m_params || !ToSectors(firstBlock, count, &sector, &sectors)) return JRV_E_BAD_PARAMETER;
  return static_cast<uint32_t>(SurfTest(m_params->driveCode, sector, sectors));
}

uint32_t CBIORWBlock::SetPoolStart(const uint64_t& start) {
  if (start > m_lastSector) return JRV_E_INTERNAL;
  m_windowStart = start;
  m_windowLength = m_lastSector - start;
  return JRV_OK;
}

uint32_t CBIORWBlock::Flush() {
  if (m_imageDisk || !m_params) return JRV_OK;
  return BIO_FlushDisk(m_params);
}

bool CBIORWBlock::GetHostFile(int* fd, uint64_t* offset) {
  // A read-only block does not answer: a write of another block would
  // reopen the disk for writing, closing the descriptor under the reader.
  if (m_imageDisk || !IsInited() || !(m_mode & MODE_WRITE)) return false;
  const int descriptor = BIO_HostDescriptor(m_params, true);
  if (descriptor < 0) return false;
  *fd = descriptor;
  *offset = m_windowStart * m_params->blockSize;
  return true;
}
