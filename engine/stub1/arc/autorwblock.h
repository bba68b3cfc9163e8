// SPDX-License-Identifier: GPL-2.0-or-later
// AutoRWBlock: one loan of a partition's volume RW block, held for the
// length of a scope and given back when the scope ends.
#pragma once
#include "mirel/errorcodes.h"

class CPartition;
namespace OMVL {
class CRWBlock;
}

class AutoRWBlock {
 public:
  AutoRWBlock() = default;
  ~AutoRWBlock();
  AutoRWBlock(const AutoRWBlock&) = delete;
  AutoRWBlock& operator=(const AutoRWBlock&) = delete;

  // Takes the partition's volume RW block, locked for writing: 0, or the
  // partition's reason (0x1100A without a partition, or when it gives no
  // block and no reason).
  JRV_STATUS GetRWBlockFromPartition(CPartition* part);
  operator OMVL::CRWBlock*() const { return m_block; }

 private:
  OMVL::CRWBlock* m_block = nullptr;
  CPartition* m_part = nullptr;
};
