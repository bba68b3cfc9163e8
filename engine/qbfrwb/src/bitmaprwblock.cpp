// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/bitmaprwblock.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "compat/omvl/services/omvl_errors.h"
#include "mirel/errorcodes.h"

namespace VDRIVE {

namespace {
// The most sectors one call of a layer moves: its count is 32 bits.
constexpr uint64_t kBitmapBlockMaxSectorsPerCall = 0x80000000ull;

// A layer that answers no sector size still gets one the arithmetic can
// divide by.
uint32_t BitmapBlockSectorSize(IBitmapRW* source) {
  const uint32_t size = source->GetSectorSize();
  return size ? size : 512;
}
}  // namespace

// The block size starts as the sector size, which works because the header declares m_sectorSize
// before m_blockSize and members are initialised in declaration order.
CBitmapRWBlock::CBitmapRWBlock(IBitmapRW* source)
    : m_source(source),
      m_sectors(source->GetNumberOfSectors()),
      m_sectorSize(BitmapBlockSectorSize(source)),
      m_readOnly(source->IsReadOnly()),
      m_blockSize(m_sectorSize) {}

CBitmapRWBlock::~CBitmapRWBlock() { std::free(m_work); }

void CBitmapRWBlock::Destroy() {
  m_source->Destroy();
  delete this;
}

void CBitmapRWBlock::SetBlockSize(uint32_t size) {
  // Zero is ignored and the old size stays, since GetNumberOfBlocks divides by it.
  if (size != 0) m_blockSize = size;
}

// Rounds down: 3 sectors of 512 bytes seen in blocks of 1024 count as 1 block, and the last 512
// bytes are not counted.
uint64_t CBitmapRWBlock::GetNumberOfBlocks() { return m_sectors * m_sectorSize / m_blockSize; }

uint32_t CBitmapRWBlock::ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) {
  if (!buffer) return OMVL::OMVL_E_BAD_PARAMETER;
  // The byte count is kept in 64 bits: a call of 4 GiB or more is moved
  // whole instead of wrapping around to a short transfer.
  return Transfer(first * m_blockSize, uint64_t{count} * m_blockSize, static_cast<uint8_t*>(buffer),
                  false);
}

uint32_t CBitmapRWBlock::WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) {
  if (!buffer) return OMVL::OMVL_E_BAD_PARAMETER;
  if (m_readOnly) return OMVL::OMVL_E_ACCESS_DENIED;
  // Only read from: the whole sectors go to the layers as they are.
  return Transfer(first * m_blockSize, uint64_t{count} * m_blockSize,
                  static_cast<uint8_t*>(const_cast<void*>(buffer)), true);
}

// Splits the range into a partial head, whole sectors and a partial tail. With 512-byte sectors,
// offset 1000 and length 1500 give 24 bytes from byte 488 of sector 1, then sectors 2 and 3 whole,
// then 452 bytes of sector 4. The first error ends the transfer, and pieces already moved stay
// moved.
uint32_t CBitmapRWBlock::Transfer(uint64_t offset, uint64_t length, uint8_t* data, bool write) {
  if (length == 0) return 0;
  // Allocated before the split is known, so even an aligned transfer needs this memory the first
  // time.
  if (!m_work) {
    m_work = static_cast<uint8_t*>(std::malloc(m_sectorSize));
    if (!m_work) return OMVL::OMVL_E_NO_MEMORY;
  }
  uint64_t sector = offset / m_sectorSize;
  const auto within = static_cast<uint32_t>(offset % m_sectorSize);
  if (within != 0) {
    // Capped by length for a range that ends in the sector it starts in: offset 100 with length 50
    // moves 50 bytes here and leaves nothing for the later steps.
    const uint64_t head = m_sectorSize - within < length ? m_sectorSize - within : length;
    if (uint32_t rc = TransferPartial(sector, within, static_cast<uint32_t>(head), data, write))
      return rc;
    data += head;
    length -= head;
    ++sector;
  }
  const uint64_t whole = length / m_sectorSize;
  if (whole != 0) {
    if (uint32_t rc = TransferWhole(sector, whole, data, write)) return rc;
    data += whole * m_sectorSize;
    length -= whole * m_sectorSize;
    sector += whole;
  }
  if (length != 0) return TransferPartial(sector, 0, static_cast<uint32_t>(length), data, write);
  return 0;
}

uint32_t CBitmapRWBlock::TransferPartial(uint64_t sector, uint32_t within, uint32_t length,
                                         uint8_t* data, bool write) {
  // Writing needs this read too: the layer takes whole sectors, so the bytes around the caller's
  // range must be put back as they were.
  if (uint32_t rc = m_source->ReadSectors(sector, m_work, 1)) return rc;
  if (!write) {
    std::memcpy(data, m_work + within, length);
    return 0;
  }
  std::memcpy(m_work + within, data, length);
  return m_source->WriteSectors(sector, m_work, 1);
}

uint32_t CBitmapRWBlock::TransferWhole(uint64_t sector, uint64_t sectors, uint8_t* data,
                                       bool write) {
  while (sectors != 0) {
    // 0x80000001 sectors go as one call of 0x80000000 and one of 1, so the cast below never cuts
    // the count.
    const uint64_t n =
        sectors < kBitmapBlockMaxSectorsPerCall ? sectors : kBitmapBlockMaxSectorsPerCall;
    const auto count = static_cast<uint32_t>(n);
    const uint32_t rc = write ? m_source->WriteSectors(sector, data, count)
                              : m_source->ReadSectors(sector, data, count);
    if (rc) return rc;
    sector += n;
    sectors -= n;
    data += n * m_sectorSize;
  }
  return 0;
}

// On failure out is not written and the source stays the caller's to destroy.
uint32_t CreateBitmapRwblock(IBitmapRW* source, BitmapRWBlock** out) {
  if (!source || !out) return JRV_E_BAD_PARAMETER;
  auto* block = new (std::nothrow) CBitmapRWBlock(source);
  if (!block) return JRV_E_NO_MEMORY;
  *out = block;
  return 0;
}

}  // namespace VDRIVE
