// SPDX-License-Identifier: GPL-2.0-or-later
// RW blocks seen through another: a volume at a distance from the block it
// was given (where a move puts it); after an interrupted move, the volume
// as it stood before, pieced together from the part already at its new
// place and the part still at the old one; and a volume being shrunk onto
// a smaller block, whose cut-off tail is only read.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"

namespace omvl {

// Blocks [0, count) of this block are blocks [offset, offset + count) of
// the base; the offset may be negative. The base's block size must not
// change while this block is used.
class OffsetBlock : public OMVL::CRWBlock {
 public:
  OffsetBlock(OMVL::CRWBlock* base, int64_t offset, uint64_t count, bool readOnly);
  virtual ~OffsetBlock() = default;
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override;
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override;
  uint32_t GetBlockSize() override { return m_blockSize; }
  void SetBlockSize(uint32_t) override {}
  uint64_t GetNumberOfBlocks() override { return m_count; }
  uint32_t Flush() override { return m_base->Flush(); }
  bool IsReadOnly() const override { return m_readOnly; }
  uint32_t GetSectorSize() const override { return m_base->GetSectorSize(); }

 private:
  OMVL::CRWBlock* m_base;
  int64_t m_offset;
  uint64_t m_count;
  uint32_t m_blockSize;
  bool m_readOnly;
};

// The volume of an interrupted move, read-only: blocks whose data has been
// moved come from the new place (block + shift), the others from the old.
// `moved(block, &stop)` tells which a block is, and sets `stop` to the
// first block after it that may be the other (or past the end).
class MergedView : public OMVL::CRWBlock {
 public:
  using Moved = std::function<bool(uint64_t block, uint64_t* stop)>;
  MergedView(OMVL::CRWBlock* base, int64_t shift, uint64_t count, Moved moved);
  // Ascending moves have moved the blocks below `boundary`, descending
  // moves those from `boundary` on.
  MergedView(OMVL::CRWBlock* base, int64_t shift, uint64_t count, uint64_t boundary,
             bool ascending);
  virtual ~MergedView() = default;
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override;
  uint32_t WriteBlocks(const uint64_t&, const void*, uint32_t) override {
    return OMVL::OMVL_E_ACCESS_DENIED;
  }
  uint32_t GetBlockSize() override { return m_blockSize; }
  void SetBlockSize(uint32_t) override {}
  uint64_t GetNumberOfBlocks() override { return m_count; }
  bool IsReadOnly() const override { return true; }
  uint32_t GetSectorSize() const override { return m_base->GetSectorSize(); }

 private:
  OMVL::CRWBlock* m_base;
  int64_t m_shift;
  uint64_t m_count;
  uint32_t m_blockSize;
  Moved m_moved;
};

// A view the size of `source` for a copy that shrinks on the way: blocks
// [0, head) are the smaller target's, where the copy lands; from head on,
// blocks read the source's until written, and what is written there stays
// in memory, since the shrink moves everything out of that part and
// drops it. The source is never written. Both blocks must keep the block
// size they had when the view was made.
class TailOverlay : public OMVL::CRWBlock {
 public:
  TailOverlay(OMVL::CRWBlock* source, OMVL::CRWBlock* target);
  virtual ~TailOverlay() = default;
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override;
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override;
  uint32_t GetBlockSize() override { return m_blockSize; }
  void SetBlockSize(uint32_t) override {}
  uint64_t GetNumberOfBlocks() override { return m_count; }
  uint32_t Flush() override { return m_target->Flush(); }
  bool IsReadOnly() const override { return false; }
  uint32_t GetSectorSize() const override { return m_source->GetSectorSize(); }

 private:
  uint32_t ReadTail(uint64_t first, uint8_t* out, uint32_t count);

  OMVL::CRWBlock* m_source;
  OMVL::CRWBlock* m_target;
  uint64_t m_count, m_head;
  uint32_t m_blockSize;
  std::map<uint64_t, std::vector<uint8_t>> m_written;  // tail blocks by number
};

}  // namespace omvl
