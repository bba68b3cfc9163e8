// SPDX-License-Identifier: GPL-2.0-or-later
// The VHDX block allocation table: one 64-bit entry per payload block, a
// sector bitmap entry after every chunk of payload entries, read through a
// window of 2,048 entries and written straight through (through the log
// when the image is writable: the disk hands the table that face of the
// file).
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imalloctable.h"
#include "engine/imagemgm/src/vhdx/vhdxformat.h"

namespace VIM::VHDX {

// The writable table of 8-byte entries, a window of 2,048 of them.
class ImUint64AllocTable : public ImAllocTable {
 public:
  using ImAllocTable::ImAllocTable;
  using ImAllocTable::Init;
  virtual uint32_t Init(OMVL::IFile* file, uint64_t tableOffset, uint64_t entryCount);
};

class VhdxBat : public ImUint64AllocTable {
 public:
  using ImUint64AllocTable::ImUint64AllocTable;
  using ImUint64AllocTable::Init;
  // The table's shape for a disk; false when it has none. Any output may
  // be null.
  static bool CalculateBatMetric(uint64_t diskSize, uint32_t blockSize, uint32_t logicalSectorSize,
                                 bool hasParent, uint64_t* totalEntries, uint64_t* payloadBlocks,
                                 uint64_t* sectorBitmapBlocks, uint64_t* chunkRatio);
  // The table of a disk at batOffset inside a region of batLength bytes;
  // VIM_E_BAD_ARGUMENT when the disk has no table or it leaves the region.
  virtual uint32_t Init(OMVL::IFile* file, uint64_t batOffset, uint64_t batLength,
                        uint64_t diskSize, uint32_t blockSize, uint32_t logicalSectorSize,
                        bool hasParent);
  uint32_t GetEntryForDataBlock(uint64_t block, BatTableEntry& entry);
  uint32_t SetEntryForDataBlock(uint64_t block, const BatTableEntry& entry);
  // In an image without a parent a sector bitmap entry must be empty.
  uint32_t GetEntryForSBBlock(uint64_t part, BatTableEntry& entry);
  // Only an image with a parent has sector bitmap blocks to enter.
  uint32_t SetEntryForSBBlock(uint64_t part, const BatTableEntry& entry);
  // Raw access by entry number.
  uint32_t GetEntryHelper(uint64_t number, BatTableEntry& entry);
  uint32_t SetEntryHelper(uint64_t number, const BatTableEntry& entry);
  uint64_t GetDataBlockCount() const { return m_payloadBlocks; }
  uint64_t GetSectorBitmapBlockCount() const { return m_sectorBitmapBlocks; }
  uint64_t GetChunkRatio() const { return m_chunkRatio; }

 private:
  uint64_t m_payloadBlocks = 0;
  uint64_t m_sectorBitmapBlocks = 0;
  uint64_t m_chunkRatio = 0;
  bool m_hasParent = false;
};

}  // namespace VIM::VHDX
