// SPDX-License-Identifier: GPL-2.0-or-later
// The sector layer over an archive set opened as one disk. Every sector of
// the set counts as allocated: a difference layer above it falls through to
// the set wherever its own image holds nothing.
#pragma once
#include <cstdint>

#include "engine/qbfrwb/src/bitmaprw.h"

namespace QBF {
class QbfRWBlock;
}

namespace VDRIVE {

// The archive set stays its owner's.
class CArcRW final : public CBitmapRW {
 public:
  explicit CArcRW(QBF::QbfRWBlock* archive);

  uint32_t ReadSectors(uint64_t first, void* buffer, uint32_t count) override;
  uint32_t WriteSectors(uint64_t first, const void* buffer, uint32_t count) override;
  uint32_t Flush() override;
  bool IsReadOnly() override;
  uint64_t GetNumberOfSectors() override { return m_sectors; }
  uint32_t GetSectorSize() override { return m_sectorSize; }
  uint32_t QueryAllocSectors(uint64_t first, uint64_t count, uint64_t& run,
                             bool& allocated) override;

 private:
  ~CArcRW() override = default;

  QBF::QbfRWBlock* m_archive;
  uint64_t m_sectors = 0;
  uint32_t m_sectorSize = 512;
};

}  // namespace VDRIVE
