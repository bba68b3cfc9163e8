// SPDX-License-Identifier: GPL-2.0-or-later
// An RW block over a byte window of a host file or block device, for the
// programs that run the file-system drivers outside the engine.
#pragma once
#include <cstdint>
#include <string>

#include "compat/omvl/services/omvl_rwblock.h"

namespace vxhost {

struct WindowRequest {
  std::string path;
  uint64_t offset = 0;  // bytes; a multiple of the sector size
  uint64_t length = 0;  // bytes; 0: to the end of the file or device
  bool write = false;
  bool regularOnly = false;  // refuse block devices (tools that make images)
};

class HostBlock : public OMVL::CRWBlock {
 public:
  HostBlock() = default;
  virtual ~HostBlock();
  HostBlock(const HostBlock&) = delete;
  HostBlock& operator=(const HostBlock&) = delete;

  // Empty on success, else why the window cannot be had.
  std::string Open(const WindowRequest& request);

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override;
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override;
  uint32_t GetBlockSize() override { return m_blockSize; }
  void SetBlockSize(uint32_t size) override;
  uint64_t GetNumberOfBlocks() override { return m_length / m_blockSize; }
  uint32_t Flush() override;
  bool IsReadOnly() const override { return !m_write; }
  uint32_t GetSectorSize() const override { return m_sectorSize; }

  uint64_t length() const { return m_length; }

 private:
  uint32_t Locate(uint64_t first, uint32_t count, uint64_t* offset, uint64_t* bytes) const;

  int m_fd = -1;
  uint64_t m_start = 0, m_length = 0;
  uint32_t m_sectorSize = 512, m_blockSize = 512;
  bool m_write = false;
};

// A decimal byte count with an optional K, M or G suffix (powers of 1024);
// false for anything else or a value beyond 64 bits.
bool ParseByteCount(const std::string& text, uint64_t* bytes);

}  // namespace vxhost
