// SPDX-License-Identifier: GPL-2.0-or-later
// A block device of the library's callers as its sector writers see it:
// every transfer in the block's current block size, which the caller set to
// the sector size given; the block's own statuses.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/api/fdisk/sectordevice.h"

namespace FDISK {

class CBlockSectors final : public CSectorDevice {
 public:
  CBlockSectors(OMVL::CRWBlock* block, uint32_t sectorSize)
      : m_block(block), m_sectorSize(sectorSize) {}
  uint32_t SectorSize() const override { return m_sectorSize; }
  uint32_t ReadSectors(uint64_t first, uint32_t count, void* buffer) override {
    return m_block->ReadBlocks(first, buffer, count);
  }
  uint32_t WriteSectors(uint64_t first, uint32_t count, const void* buffer) override {
    return m_block->WriteBlocks(first, buffer, count);
  }

 private:
  OMVL::CRWBlock* m_block;
  uint32_t m_sectorSize;
};

}  // namespace FDISK
