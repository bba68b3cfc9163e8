// SPDX-License-Identifier: GPL-2.0-or-later
// A block device over a fuzz target's image (fuzzimage.h), for any class
// with the block interface of the file-system driver library: the driver
// library's own blocks, and the partition library's disks, which add
// their control codes on top.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_errors.h"
#include "testsupport/fuzz/fuzzimage.h"

namespace vxfuzz {

template <class Block>
class SparseBlock : public Block {
 public:
  // sectorSize: 512 or a larger power of two.
  SparseBlock(SparseImage* image, uint32_t sectorSize, bool readOnly)
      : m_image(image), m_sectorSize(sectorSize), m_blockSize(sectorSize), m_readOnly(readOnly) {}
  virtual ~SparseBlock() = default;

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    uint64_t offset = 0, length = 0;
    if (!Locate(first, count, &offset, &length)) return OMVL::OMVL_E_READ_DATA;
    m_image->ReadBytes(offset, length, static_cast<uint8_t*>(buffer));
    return 0;
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    if (m_readOnly) return OMVL::OMVL_E_ACCESS_DENIED;
    uint64_t offset = 0, length = 0;
    if (!Locate(first, count, &offset, &length)) return OMVL::OMVL_E_WRITE;
    return m_image->WriteBytes(offset, length, static_cast<const uint8_t*>(buffer))
               ? 0
               : OMVL::OMVL_E_WRITE;
  }
  uint32_t GetBlockSize() override { return m_blockSize; }
  void SetBlockSize(uint32_t size) override {
    if (size) m_blockSize = size;
  }
  uint64_t GetNumberOfBlocks() override { return m_image->bytes() / m_blockSize; }
  bool IsReadOnly() const override { return m_readOnly; }
  uint32_t GetSectorSize() const override { return m_sectorSize; }

 protected:
  SparseImage* m_image;

 private:
  bool Locate(uint64_t first, uint32_t count, uint64_t* offset, uint64_t* length) const {
    const uint64_t total = m_image->bytes() / m_blockSize;
    if (first > total || count > total - first) return false;
    *offset = first * m_blockSize;
    *length = uint64_t{count} * m_blockSize;
    return true;
  }

  uint32_t m_sectorSize;
  uint32_t m_blockSize;
  bool m_readOnly;
};

}  // namespace vxfuzz
