// SPDX-License-Identifier: GPL-2.0-or-later
// A partition window over the library's disk block: block numbers relative
// to a byte range of the disk become sectors of the whole disk. Items hand
// these out for their areas (CreatePartRWBlock).
#pragma once
#include <cstdint>

#include "engine/api/fdisk/diskrwblock.h"
#include "engine/api/fdisk/volumerwblock.h"

namespace OMVL {
class CMemoryManager;
}

namespace FDISK {

class CPartWindowRWBlock final : public CVolumeRWBlock {
 public:
  CPartWindowRWBlock(OMVL::CMemoryManager* mm, CDiskRWBlock* disk, uint64_t start, uint64_t size,
                     bool readOnly);

  uint32_t ReadBlocks(const uint64_t& block, void* buffer, uint32_t count) override;
  uint32_t WriteBlocks(const uint64_t& block, const void* buffer, uint32_t count) override;
  uint32_t GetBlockSize() override { return 1u << m_blockShift; }
  void SetBlockSize(uint32_t size) override;
  uint64_t GetNumberOfBlocks() override { return m_size >> m_blockShift; }
  uint32_t Flush() override;
  bool IsReadOnly() const override { return m_readOnly; }
  uint32_t GetSectorSize() const override { return 1u << m_sectorShift; }
  uint32_t Verify(const uint64_t& block, uint32_t count) override;
  void Destroy() override;
  void SetReadWriteMode(bool readOnly) override { m_readOnly = readOnly; }

  enum Mode { kRead, kWrite, kVerify };
  uint32_t ReadWriteBlocks(uint64_t block, void* buffer, uint32_t count, Mode mode);

 private:
  ~CPartWindowRWBlock() = default;

  OMVL::CMemoryManager* m_mm;
  CDiskRWBlock* m_disk;
  uint8_t m_blockShift;
  uint8_t m_sectorShift;
  bool m_readOnly;
  uint64_t m_start;
  uint64_t m_size;
};

// A window of size bytes from byte start of the disk, from mm; the caller
// ends it with Destroy, before the disk block goes.
uint32_t CreatePartRWBlock(CDiskRWBlock* disk, OMVL::CMemoryManager* mm, uint64_t start,
                           uint64_t size, bool readOnly, CVolumeRWBlock** block);

}  // namespace FDISK
