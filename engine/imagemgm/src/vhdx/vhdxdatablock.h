// SPDX-License-Identifier: GPL-2.0-or-later
// The payload blocks of a VHDX image: sectors of the virtual disk to and
// from the blocks in the file. DataBlock is one block at a known place;
// VhdxDataBlock is the current block of the image, with its table state,
// its allocation and, in a differencing image, its sector bits;
// ConcatenatedDataBlock is every block as one range of sectors. A read
// reports how many sectors from its start this file gives (stored, or
// read as zeros): the caller takes the rest of a differencing image from
// the parent. Payload data goes straight to the image file, never through
// the log.
//
// Crash invariant of a write that allocates a block: the block's data goes
// to new space at the end of the file (and, for a block only partly
// written in a differencing image, its sector bits with it) and is flushed
// before the table entry that names it is written, through the log; until
// then the block reads as before. A write into a partly present block
// reaches its sectors and is flushed before their bits are set, so a cut
// leaves them reading from the parent as before.
//
// A new image that counts for nothing until it closes (HoldNewBlocks) has
// the entries of its new blocks held in memory instead (they read back at
// once) and written together after one flush of their data: when many are
// held, before the table changes otherwise, and on close. A cut before
// leaves an image that reads as it did when they were last written.
//
// Everything read from the file is untrusted: a present block must lie
// inside the file, apart from the head and the regions (the last block
// need hold only the disk's own sectors).
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imbase.h"
#include "engine/imagemgm/src/base/imfile.h"
#include "engine/imagemgm/src/vhdx/vhdxallocator.h"
#include "engine/imagemgm/src/vhdx/vhdxbat.h"
#include "engine/imagemgm/src/vhdx/vhdxsectorbitmap.h"

namespace VIM::VHDX {

// Positions of the disk split into blocks of `units` units.
struct BlockAddressSpaceToDiskAddressSpaceConverter {
  static uint64_t AbsoluteOffsetToBlockId(uint64_t position, uint32_t units) {
    return units ? position / units : 0;
  }
  static uint64_t AbsoluteOffsetToRelativeOffset(uint64_t position, uint32_t units) {
    return units ? position % units : 0;
  }
  // The units block `block` really covers of `total`: the last may be short.
  static uint64_t GetBlockActualCapacity(uint64_t block, uint64_t total, uint32_t units);
};

class IDataBlock : public ImBase {
 public:
  using ImBase::ImBase;
  virtual uint32_t GetLogicalSectorSize() = 0;
  virtual uint64_t GetCapacity() = 0;
  // got: the sectors from `sector` on this file gives.
  virtual uint32_t Read(uint64_t sector, uint32_t count, void* buffer, uint32_t& got) = 0;
  virtual uint32_t Write(uint64_t sector, uint32_t count, const void* buffer) = 0;
};

class DataBlock : public IDataBlock {
 public:
  using IDataBlock::IDataBlock;
  uint32_t Init(ImFile* file, uint64_t offset, uint32_t capacity, uint32_t sectorSize);
  uint32_t GetLogicalSectorSize() override { return m_sectorSize; }
  uint64_t GetCapacity() override { return m_capacity; }
  uint32_t Read(uint64_t sector, uint32_t count, void* buffer, uint32_t& got) override;
  uint32_t Write(uint64_t sector, uint32_t count, const void* buffer) override;

 protected:
  ImFile* m_file = nullptr;
  uint64_t m_offset = 0;
  uint32_t m_capacity = 0;
  uint32_t m_sectorSize = 0;
};

class VhdxDataBlock : public DataBlock {
 public:
  using DataBlock::DataBlock;
  // bitmap: the sector bitmap, needed only when the image has a parent;
  // totalSectors: the disk's, which the last block covers only in part.
  uint32_t Init(ImFile* file, IAllocater* allocator, VhdxBat* bat, ConcatenatedSectorBitmap* bitmap,
                uint32_t capacity, uint32_t sectorSize, bool hasParent, uint64_t firstBlock,
                uint64_t totalSectors, const ReservedRanges* reserved);
  uint32_t SwitchToAnotherBlock(uint64_t block, bool force);
  // New space for the current block, entered as fully present (full) or,
  // in an image with a parent, as partly present with no sector of its
  // own yet.
  uint32_t Allocate(bool full);
  // The current block back to undefined; its space is given back.
  uint32_t Unallocate();
  // Writes the held entries of new blocks, their data flushed before.
  uint32_t CommitNewBlocks();
  void HoldNewBlocks(bool hold) { m_holdNewBlocks = hold; }
  uint32_t Read(uint64_t sector, uint32_t count, void* buffer, uint32_t& got) override;
  uint32_t Write(uint64_t sector, uint32_t count, const void* buffer) override;

 private:
  uint32_t Check() const;
  uint32_t TakeSpace(uint64_t* offset);
  // The entry of the current block, its space already holding its data.
  uint32_t Enter(uint32_t state, uint64_t offset);
  uint64_t FirstSector() const { return m_block * m_capacity; }

  IAllocater* m_allocator = nullptr;
  VhdxBat* m_bat = nullptr;
  ConcatenatedSectorBitmap* m_bitmap = nullptr;
  const ReservedRanges* m_reserved = nullptr;
  bool m_hasParent = false;
  bool m_holdNewBlocks = false;
  uint64_t m_block = UINT64_MAX;
  uint32_t m_state = PAYLOAD_BLOCK_NOT_PRESENT;
  uint64_t m_totalSectors = 0;
};

class ConcatenatedDataBlock : public IDataBlock {
 public:
  ConcatenatedDataBlock(OMVL::CMemoryManager* mm, OMVL::CLog* log)
      : IDataBlock(mm, log), m_block(mm, log) {}
  uint32_t Init(ImFile* file, IAllocater* allocator, VhdxBat* bat, ConcatenatedSectorBitmap* bitmap,
                uint32_t sectorsPerBlock, uint32_t sectorSize, uint64_t totalSectors,
                bool hasParent, uint64_t firstBlock, const ReservedRanges* reserved);
  uint32_t GetLogicalSectorSize() override { return m_sectorSize; }
  uint64_t GetCapacity() override { return m_totalSectors; }
  uint32_t Read(uint64_t sector, uint32_t count, void* buffer, uint32_t& got) override;
  uint32_t Write(uint64_t sector, uint32_t count, const void* buffer) override;
  virtual uint32_t GetCapacityOfNativeBlock() { return m_sectorsPerBlock; }
  virtual uint64_t GetNumberOfBlocks();
  uint32_t CommitNewBlocks() { return m_block.CommitNewBlocks(); }
  void HoldNewBlocks(bool hold) { m_block.HoldNewBlocks(hold); }

 private:
  uint32_t CheckRange(uint64_t sector, uint32_t count) const;

  VhdxDataBlock m_block;
  uint32_t m_sectorsPerBlock = 0;
  uint32_t m_sectorSize = 0;
  uint64_t m_totalSectors = 0;
};

}  // namespace VIM::VHDX
