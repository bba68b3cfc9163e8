// SPDX-License-Identifier: GPL-2.0-or-later
// A window over a partition or over any sector range of a disk object,
// whose start can be moved afterwards: the partition scan slides it from
// probe to probe.
#pragma once
#include <cstdint>

#include "engine/platform/rwblocks/partrwblock.h"

class CFloatRWBlock final : public CPartRWBlock {
 public:
  explicit CFloatRWBlock(bool readOnly) : CPartRWBlock(readOnly) {}
  // Lets the window reach blocks outside itself, before it (block numbers
  // below 0, wrapped) or after it, as far as the disk goes: the library
  // moves a volume through a window on its old place.
  void SetFloating(bool on) { m_block.SetFloating(on); }

  uint32_t Create(CPartitionBase* partition) override { return CPartRWBlock::Create(partition); }
  // Sectors [start, end) of disk; JRV_E_BAD_PARAMETER for a dead disk.
  virtual uint32_t Create(CDiskBase* disk, const uint64_t& start, const uint64_t& end);

  // The window then runs from start to one sector before the disk's last;
  // JRV_E_INTERNAL, and the window unchanged, for a start beyond the last sector.
  uint32_t ChangeStart(const uint64_t& start) { return m_block.SetPoolStart(start); }
};
