// SPDX-License-Identifier: GPL-2.0-or-later
// Byte-addressed access to a volume for the file-system drivers.
//
// Drivers think in bytes; the RW block below them thinks in blocks of its
// own size. BlockDev turns one into the other, reading and writing whole
// blocks around unaligned ranges, and keeps every transfer inside the
// volume.
#pragma once
#include <cstddef>
#include <cstdint>

namespace OMVL {
class CRWBlock;
}

namespace omvl {

class BlockDev {
 public:
  explicit BlockDev(OMVL::CRWBlock* block);

  OMVL::CRWBlock* block() const { return m_block; }
  uint32_t sectorSize() const { return m_sectorSize; }
  uint64_t size() const { return m_size; }  // bytes

  // 0 or an OMVL_E_* code. Ranges outside [0, size()) are refused.
  uint32_t read(uint64_t offset, void* buffer, size_t length) const;
  uint32_t write(uint64_t offset, const void* buffer, size_t length);
  uint32_t flush();

 private:
  OMVL::CRWBlock* m_block;
  uint32_t m_sectorSize;
  uint64_t m_size;
};

}  // namespace omvl
