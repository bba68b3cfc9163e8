// SPDX-License-Identifier: GPL-2.0-or-later
// The extent of a VDI image: virtual blocks reach their slots in the data
// area through the block map; a block is appended at the end of the file
// when it is first written, completed from the parent where the write
// covers it only in part.
//
// A run of new blocks takes one change of the file's size and one data
// write (the blocks the write covers only in part and that the parent
// completes aside).
//
// Crash invariant: the file always reads as the old or the new data. A new
// block's data (with its completion) goes first, then its map entry, with a
// flush between; the header's allocated count reaches the disk no later
// than the entries it counts, so that a writer that places blocks by the
// count (qemu, VirtualBox) never puts one over another. Until its entry is
// written a new block is unused space at the end.
//
// The flushes are shared: new blocks' entries wait, staged, while data is
// written, and are settled together (the count, a flush, the entries, a
// flush) when enough data waits, when room for them runs out, and when the
// image is committed or closed. Reads see the staged entries. A cut loses
// the writes since the last settling, never the image.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imalloctable.h"
#include "engine/imagemgm/src/base/imdisk.h"
#include "engine/imagemgm/src/base/imfileextent.h"
#include "engine/imagemgm/src/base/imstagedentries.h"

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

// What the extent asks of its disk before new blocks' entries go out: the
// header's allocated-block count written (not flushed) as it now stands.
class VdiCountKeeper {
 public:
  virtual uint32_t KeepCount() = 0;

 protected:
  ~VdiCountKeeper() = default;
};

class ImExtentVdi final : public ImFileExtent {
 public:
  ImExtentVdi(OMVL::CLog* log, OMVL::CMemoryManager* mm, ImDisk* disk, uint8_t** blockBuffer,
              VdiCountKeeper* keeper)
      : ImFileExtent(log, mm, disk, "VDI sparse extent"),
        m_blockBuffer(blockBuffer),
        m_keeper(keeper) {}
  ~ImExtentVdi() override;

  uint32_t Open(ImFile* file, uint64_t fileBytes, const VdiLayout& layout);

  uint32_t Read(uint64_t sector, uint32_t count, void* buffer, uint32_t* flags) override;
  uint32_t Write(uint64_t sector, uint32_t count, const void* data, uint32_t writeFlags) override;
  uint32_t GetBlockAllocRange(uint64_t block, uint32_t offset, uint32_t* sectors,
                              bool* allocated) override;
  uint64_t GetCapacity() override { return uint64_t{m_layout.blocks} * m_sectorsPerBlock; }
  uint32_t GetBlockSize() override { return m_sectorsPerBlock; }
  uint32_t GetNumberOfAllocatedBlocks() const { return m_layout.allocated; }
  // Puts what waits on the disk in its order.
  uint32_t Settle();

 private:
  uint64_t Slot() const { return uint64_t{m_layout.blockBytes} + m_layout.extraBytes; }
  uint64_t DataPosition(uint32_t physical) const {
    return m_layout.dataOffset + physical * Slot() + m_layout.extraBytes;
  }
  // The block's entry (staged or on the disk); one naming a slot outside
  // the data is damage.
  uint32_t Entry(uint64_t block, uint32_t* entry);
  // New blocks from `first` on, at most `most`, whose entries are free or
  // zero, for a write up to block `end` (exclusive); the entry after them
  // is not read.
  uint32_t NewRun(uint64_t first, uint64_t end, uint32_t most, uint32_t* run);
  // A write's `count` sectors from `skip` into the run of `blocks` new
  // blocks from `first`; `data` holds them.
  uint32_t WriteNewRun(uint64_t first, uint32_t blocks, uint32_t skip, uint32_t count,
                       const uint8_t* data);
  // The whole block, the parent's sectors around the write's, at slot
  // `physical`: for a block the write covers only in part.
  uint32_t WriteCompleted(uint64_t block, uint32_t physical, uint32_t skip, uint32_t count,
                          const uint8_t* data);

  uint8_t** m_blockBuffer;
  VdiCountKeeper* m_keeper;
  ImDWORDAllocTable* m_map = nullptr;
  ImStagedEntries* m_staged = nullptr;
  VdiLayout m_layout{};
  uint32_t m_sectorsPerBlock = 0;
  uint64_t m_append = 0;   // where the next new slot goes
  uint64_t m_waiting = 0;  // bytes written since the last settling
};

}  // namespace VIM
