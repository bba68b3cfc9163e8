// SPDX-License-Identifier: GPL-2.0-or-later
// CArcXRWBlock: the block device a set of virtual disk containers hands
// out. It holds the set open while it lives and tells its geometry, but
// transfers no data: what a read of such a set should deliver is not
// known, so every read and write fails rather than passing zeros off as
// the archive's content.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/api/fdisk/volumerwblock.h"
#include "mirel/errorcodes.h"

class CVhdXArchive;

class CArcXRWBlock final : public FDISK::CVolumeRWBlock {
 public:
  static constexpr uint32_t kBufferBytes = 0x200000;

  CArcXRWBlock() = default;
  CArcXRWBlock(const CArcXRWBlock&) = delete;
  CArcXRWBlock& operator=(const CArcXRWBlock&) = delete;

  // Opens the archive once (Destroy closes it again) and takes its sector
  // size and source size. JRV_E_BAD_PARAMETER for something that is not a
  // set of containers, JRV_E_INVALID_ARCHIVE without a header.
  JRV_STATUS Create(CVhdXArchive* archive);

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override;
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override;
  uint32_t GetBlockSize() override { return m_blockSize * m_sectorSize; }
  void SetBlockSize(uint32_t bytes) override;
  uint64_t GetNumberOfBlocks() override { return m_blockSize ? m_totalSectors / m_blockSize : 0; }
  bool IsReadOnly() const override { return true; }
  uint32_t GetSectorSize() const override { return m_sectorSize; }
  void Destroy() override;
  void SetReadWriteMode(bool /*readOnly*/) override {}

 private:
  ~CArcXRWBlock() = default;

  CVhdXArchive* m_archive = nullptr;  // not owned
  uint64_t m_totalSectors = 0;
  std::unique_ptr<uint8_t[]> m_buffer;
  uint32_t m_bufferSectors = 4096;
  uint32_t m_sectorSize = 512;
  uint32_t m_blockSize = 1;  // sectors
};
