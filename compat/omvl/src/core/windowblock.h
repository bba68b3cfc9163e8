// SPDX-License-Identifier: GPL-2.0-or-later
// RW blocks seen through another: a volume at a distance from the block it
// was given (where a move puts it), and, after an interrupted move, the
// volume as it stood before, pieced together from the part already at its
// new place and the part still at the old one.
#pragma once
#include <cstdint>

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
// Ascending moves have moved the blocks below `boundary`, descending moves
// those from `boundary` on.
class MergedView : public OMVL::CRWBlock {
 public:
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
  uint64_t m_count, m_boundary;
  uint32_t m_blockSize;
  bool m_ascending;
};

}  // namespace omvl
