// SPDX-License-Identifier: GPL-2.0-or-later
// An RW block over bytes in memory that grows as a file does when written
// past its end, for the tests and fuzz targets that keep a file of the
// library (an index file, say) in memory. The bytes live with the caller,
// so that a test can keep them across opens; `mayWrite` (when set) is
// asked before each write and fails it with false (a cut); `maxBytes`
// bounds how far a write may reach.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"

namespace omvltest {

class GrowingMemoryBlock : public OMVL::CRWBlock {
 public:
  explicit GrowingMemoryBlock(std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
  virtual ~GrowingMemoryBlock() = default;
  GrowingMemoryBlock(const GrowingMemoryBlock&) = delete;
  GrowingMemoryBlock& operator=(const GrowingMemoryBlock&) = delete;

  bool readOnly = false;
  uint64_t maxBytes = 64ull << 20;
  std::function<bool()> mayWrite;

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    const uint64_t at = first * kBlock, bytes = uint64_t{count} * kBlock;
    if (at > m_bytes.size() || bytes > m_bytes.size() - at) return OMVL::OMVL_E_READ_DATA;
    std::memcpy(buffer, m_bytes.data() + at, bytes);
    return 0;
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    if (readOnly) return OMVL::OMVL_E_ACCESS_DENIED;
    if (mayWrite && !mayWrite()) return OMVL::OMVL_E_WRITE;
    const uint64_t at = first * kBlock, bytes = uint64_t{count} * kBlock;
    if (at > maxBytes || bytes > maxBytes - at) return OMVL::OMVL_E_WRITE;
    if (m_bytes.size() < at + bytes) m_bytes.resize(at + bytes);
    std::memcpy(m_bytes.data() + at, buffer, bytes);
    return 0;
  }
  uint32_t GetBlockSize() override { return kBlock; }
  void SetBlockSize(uint32_t) override {}
  uint64_t GetNumberOfBlocks() override { return m_bytes.size() / kBlock; }
  bool IsReadOnly() const override { return readOnly; }

 private:
  static constexpr uint32_t kBlock = 512;
  std::vector<uint8_t>& m_bytes;
};

}  // namespace omvltest
