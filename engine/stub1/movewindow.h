// SPDX-License-Identifier: GPL-2.0-or-later
// The block a file-system move works through: a window over a volume's
// present place on its disk whose block addresses wrap, so that the move's
// target, before or after the window, is reached through the same block.
// Every transfer must still lie wholly inside the disk.
#pragma once
#include <cstdint>

#include "compat/omvl/omvl_rwblock.h"

class CDisk;

class CMoveWindowRWBlock final : public OMVL::CRWBlock {
 public:
  // Sectors first to last (inclusive) of the disk.
  CMoveWindowRWBlock(CDisk* disk, uint64_t first, uint64_t last);
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override;
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override;
  uint32_t GetBlockSize() override { return m_blockSize; }
  void SetBlockSize(uint32_t size) override;
  uint64_t GetNumberOfBlocks() override;
  uint32_t Flush() override;
  uint32_t GetSectorSize() const override { return m_sectorSize; }

 private:
  // The disk sectors of a transfer; false when they leave the disk.
  bool Place(uint64_t firstBlock, uint32_t count, uint64_t* sector, uint32_t* sectors) const;

  CDisk* m_disk;
  uint64_t m_first;
  uint64_t m_sectors;
  uint32_t m_sectorSize;
  uint32_t m_blockSize;
};
