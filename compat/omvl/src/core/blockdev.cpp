// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/blockdev.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "compat/omvl/services/omvl_rwblock.h"

namespace omvl {
namespace {

// One call moves at most this many bytes, so that block counts stay far
// inside 32 bits whatever the block size.
constexpr uint64_t kMaxTransfer = 64u << 20;

// Clearing the lowest set bit leaves 0 only for a power of two; 0 itself is refused, so callers
// can divide by the result.
bool IsPowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

// Others may set the block's size for a while (a scope of CBlockSize);
// offsets are bytes here, so each transfer takes the size in force.
uint32_t CurrentBlockSize(OMVL::CRWBlock* block) {
  uint32_t bs = block->GetBlockSize();
  return IsPowerOfTwo(bs) ? bs : 0;
}

}  // namespace

// On a null block, an odd block size or a byte count past 64 bits, both sizes stay 0, and read and
// write then answer OMVL_E_NO_DEVICE.
BlockDev::BlockDev(OMVL::CRWBlock* block) : m_block(block), m_sectorSize(0), m_size(0) {
  if (!block) return;
  uint32_t bs = block->GetBlockSize();
  if (!IsPowerOfTwo(bs)) return;
  uint64_t blocks = block->GetNumberOfBlocks();
  if (blocks > UINT64_MAX / bs) return;
  m_sectorSize = bs;
  m_size = blocks * bs;
}

uint32_t BlockDev::read(uint64_t offset, void* buffer, size_t length) const {
  if (!m_block || !m_sectorSize) return OMVL::OMVL_E_NO_DEVICE;
  if (length == 0) return 0;
  // Subtracting, not adding, keeps the check from wrapping: with a size of 1000, offset 900 and
  // length 200, 200 exceeds the 100 left and is refused.
  if (!buffer || offset > m_size || length > m_size - offset) return OMVL::OMVL_E_BAD_PARAMETER;
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t bs = CurrentBlockSize(m_block);
  if (!bs) return OMVL::OMVL_E_NO_DEVICE;
  std::unique_ptr<uint8_t[]> bounce;
  while (length) {
    uint64_t first = offset / bs;
    uint64_t skip = offset % bs;
    // With 512-byte blocks, offset 1000 and length 1600, block 1 gives its last 24 bytes through
    // the bounce buffer, blocks 2 to 4 go straight to the caller, and block 5 gives the last 40
    // bytes through the bounce buffer again.
    if (skip || length < bs) {
      if (!bounce) {
        bounce.reset(new (std::nothrow) uint8_t[bs]);
        if (!bounce) return OMVL::OMVL_E_NO_MEMORY;
      }
      uint32_t rc = m_block->ReadBlocks(first, bounce.get(), 1);
      if (rc) return rc;
      size_t n = static_cast<size_t>(std::min<uint64_t>(bs - skip, length));
      std::memcpy(out, bounce.get() + skip, n);
      out += n;
      offset += n;
      length -= n;
      continue;
    }
    // Rounds down to whole blocks, then caps the call: 512-byte blocks go at most 131072 at a
    // time, and the loop takes the rest.
    uint64_t whole = std::min<uint64_t>(length / bs * bs, kMaxTransfer);
    uint32_t rc = m_block->ReadBlocks(first, out, static_cast<uint32_t>(whole / bs));
    if (rc) return rc;
    out += whole;
    offset += whole;
    length -= static_cast<size_t>(whole);
  }
  return 0;
}

uint32_t BlockDev::write(uint64_t offset, const void* buffer, size_t length) {
  if (!m_block || !m_sectorSize) return OMVL::OMVL_E_NO_DEVICE;
  if (length == 0) return 0;
  if (!buffer || offset > m_size || length > m_size - offset) return OMVL::OMVL_E_BAD_PARAMETER;
  // Asked only after the length check, so an empty write succeeds even on a read-only block.
  if (m_block->IsReadOnly()) return OMVL::OMVL_E_ACCESS_DENIED;
  const auto* in = static_cast<const uint8_t*>(buffer);
  const uint64_t bs = CurrentBlockSize(m_block);
  if (!bs) return OMVL::OMVL_E_NO_DEVICE;
  std::unique_ptr<uint8_t[]> bounce;
  while (length) {
    uint64_t first = offset / bs;
    uint64_t skip = offset % bs;
    if (skip || length < bs) {
      // A partial block keeps the bytes around the range as they are.
      if (!bounce) {
        bounce.reset(new (std::nothrow) uint8_t[bs]);
        if (!bounce) return OMVL::OMVL_E_NO_MEMORY;
      }
      // The block is read afresh before it is changed, as WriteBlocks takes whole blocks only. If
      // a later step fails, the blocks written before it stay written, and the code returned does
      // not say how many.
      uint32_t rc = m_block->ReadBlocks(first, bounce.get(), 1);
      if (rc) return rc;
      size_t n = static_cast<size_t>(std::min<uint64_t>(bs - skip, length));
      std::memcpy(bounce.get() + skip, in, n);
      rc = m_block->WriteBlocks(first, bounce.get(), 1);
      if (rc) return rc;
      in += n;
      offset += n;
      length -= n;
      continue;
    }
    uint64_t whole = std::min<uint64_t>(length / bs * bs, kMaxTransfer);
    uint32_t rc = m_block->WriteBlocks(first, in, static_cast<uint32_t>(whole / bs));
    if (rc) return rc;
    in += whole;
    offset += whole;
    length -= static_cast<size_t>(whole);
  }
  return 0;
}

uint32_t BlockDev::flush() {
  if (!m_block) return OMVL::OMVL_E_NO_DEVICE;
  return m_block->Flush();
}

}  // namespace omvl
