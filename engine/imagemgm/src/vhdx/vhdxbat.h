// SPDX-License-Identifier: GPL-2.0-or-later
// The VHDX block allocation table: one 64-bit entry per payload block, a
// sector bitmap entry after every chunk of payload entries, read through a
// window of 2,048 entries.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imalloctable.h"
#include "engine/imagemgm/src/vhdx/vhdxformat.h"

namespace VIM::VHDX {

class VhdxBat : public ImAllocTable {
 public:
  using ImAllocTable::ImAllocTable;
  using ImAllocTable::Init;
  // The table of a disk at batOffset inside a region of batLength bytes;
  // VIM_E_BAD_ARGUMENT when the disk has no table or it leaves the region.
  uint32_t Init(OMVL::IFile* file, uint64_t batOffset, uint64_t batLength, uint64_t diskSize,
                uint32_t blockSize, uint32_t logicalSectorSize, bool hasParent);
  uint32_t GetEntryForDataBlock(uint64_t block, uint64_t* entry);
  uint32_t SetEntryForDataBlock(uint64_t block, uint64_t entry);
  uint32_t GetEntryForSBBlock(uint64_t part, uint64_t* entry);
  // Only an image with a parent has sector bitmap blocks to enter.
  uint32_t SetEntryForSBBlock(uint64_t part, uint64_t entry);
  uint64_t GetSectorBitmapBlockCount() const { return m_sectorBitmapBlocks; }
  uint64_t GetDataBlockCount() const { return m_payloadBlocks; }
  uint64_t GetChunkRatio() const { return m_chunkRatio; }

 private:
  uint64_t m_payloadBlocks = 0;
  uint64_t m_sectorBitmapBlocks = 0;
  uint64_t m_chunkRatio = 0;
  bool m_hasParent = false;
};

}  // namespace VIM::VHDX
