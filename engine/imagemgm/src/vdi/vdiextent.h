// SPDX-License-Identifier: GPL-2.0-or-later
// The extent of a VDI image: virtual blocks reach their slots in the data
// area through the block map; a block is appended at the end of the file
// when it is first written, completed from the parent where the write
// covers it only in part.
//
// Crash invariant: the file always reads as the old or the new data. A new
// block's data (with its completion) goes first, then its map entry, with a
// flush between; the header's allocated count follows last (the disk's).
// Until its entry is written a new block is unused space at the end.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imalloctable.h"
#include "engine/imagemgm/src/base/imdisk.h"
#include "engine/imagemgm/src/base/imfileextent.h"

namespace VIM {

struct VdiLayout {
  uint32_t sectorSize;
  uint32_t blockBytes;
  uint32_t extraBytes;
  uint64_t mapOffset;
  uint32_t blocks;
  uint64_t dataOffset;
  uint32_t allocated;
};

class ImExtentVdi final : public ImFileExtent {
 public:
  ImExtentVdi(OMVL::CLog* log, OMVL::CMemoryManager* mm, ImDisk* disk, uint8_t** blockBuffer)
      : ImFileExtent(log, mm, disk, "VDI sparse extent"), m_blockBuffer(blockBuffer) {}
  ~ImExtentVdi() override;

  uint32_t Open(ImFile* file, uint64_t fileBytes, const VdiLayout& layout);

  uint32_t Read(uint64_t sector, uint32_t count, void* buffer, uint32_t* flags) override;
  uint32_t Write(uint64_t sector, uint32_t count, const void* data, uint32_t writeFlags) override;
  uint32_t GetBlockAllocRange(uint64_t block, uint32_t offset, uint32_t* sectors,
                              bool* allocated) override;
  uint64_t GetCapacity() override { return uint64_t{m_layout.blocks} * m_sectorsPerBlock; }
  uint32_t GetBlockSize() override { return m_sectorsPerBlock; }
  uint32_t GetNumberOfAllocatedBlocks() const { return m_layout.allocated; }

 private:
  uint64_t Slot() const { return uint64_t{m_layout.blockBytes} + m_layout.extraBytes; }
  uint64_t DataPosition(uint32_t physical) const {
    return m_layout.dataOffset + physical * Slot() + m_layout.extraBytes;
  }
  // The block's entry; one naming a slot outside the data is damage.
  uint32_t Entry(uint64_t block, uint32_t* entry);
  uint32_t WriteBlock(uint64_t block, uint32_t entry, uint32_t skip, uint32_t count,
                      const uint8_t* data, bool record);

  uint8_t** m_blockBuffer;
  ImDWORDAllocTable* m_map = nullptr;
  VdiLayout m_layout{};
  uint32_t m_sectorsPerBlock = 0;
  uint64_t m_append = 0;  // where the next new slot goes
};

}  // namespace VIM
