// SPDX-License-Identifier: GPL-2.0-or-later
// A memory manager and a disk in memory for the fuzz targets.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compat/omvl/omvl_errors.h"
#include "compat/omvl/omvl_services.h"
#include "engine/fdisk/blocks/diskrwblock.h"
#include "engine/fdisk/blocks/diskinformation.h"

namespace fuzz {

// Keeps a running balance of blocks handed out and returned, so a caller can compare Live() with
// zero once everything should be freed.
class Memory final : public OMVL::CMemoryManager {
 public:
  void* Malloc(size_t len) override {
    // Far more than any input can honestly ask for: a request this large
    // means a size was taken from the input unchecked.
    if (len > (256u << 20)) abort();
    ++m_live;
    // A zero-length request still gets one byte, so it normally has a non-null pointer whose Free
    // is counted.
    return std::malloc(len ? len : 1);
  }
  void Free(void* mem) override {
    if (!mem) return;
    --m_live;
    std::free(mem);
  }
  long Live() const { return m_live; }

 private:
  long m_live = 0;
};

// Whole 512-byte sectors of the input, at least minSectors of them.
class MemoryDisk final : public FDISK::CDiskRWBlock {
 public:
  // Rounds the input up to whole sectors: 513 bytes with minSectors 1 give 2 sectors, 1024 bytes,
  // and the tail reads as zeros.
  MemoryDisk(const uint8_t* data, size_t size, size_t minSectors, uint32_t number)
      : m_bytes(((size + 511) / 512 < minSectors ? minSectors : (size + 511) / 512) * 512) {
    // Sized here and not in the initializer list, because m_data is declared before m_bytes and
    // would be initialized first.
    m_data.assign(m_bytes, 0);
    std::memcpy(m_data.data(), data, size);
    std::memset(&m_info, 0, sizeof m_info);
    m_info.BytesPerSector = 512;
    m_info.TotalSectors = m_bytes / 512;
    m_info.SectorsPerTrack = 63;
    m_info.TracksPerCylinder = 255;
    m_info.Cylinders = m_bytes / 512 / (63 * 255);
    m_info.DiskNumber = number;
    m_info.MediaType = FDISK::DISK_MEDIA_FIXED;
  }
  // Block numbers count in m_block units: with 4096-byte blocks, first 2 starts at byte 8192.
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    if (!Fits(first, count)) return OMVL::OMVL_E_READ_DATA;
    std::memcpy(buffer, &m_data[first * m_block], static_cast<size_t>(count) * m_block);
    return 0;
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    if (!Fits(first, count)) return OMVL::OMVL_E_WRITE;
    std::memcpy(&m_data[first * m_block], buffer, static_cast<size_t>(count) * m_block);
    return 0;
  }
  uint32_t GetBlockSize() override { return m_block; }
  // Only the addressing unit changes, not the bytes; zero falls back to 512, which keeps the
  // divisions by m_block valid.
  void SetBlockSize(uint32_t size) override { m_block = size ? size : 512; }
  // Rounds down: 1536 bytes in 1024-byte blocks count as one block.
  uint64_t GetNumberOfBlocks() override { return m_bytes / m_block; }
  uint32_t GetSectorSize() const override { return 512; }
  void Destroy() override {}
  void SetReadWriteMode(bool) override {}
  uint32_t IoCtl(FDISK::DISKRW_IOCONTROL code, const void*, uint32_t, void* out, uint32_t outLength,
                 uint32_t* returned) override {
    // A missing or short buffer falls through to the not-supported answer.
    if (code == FDISK::DISKRW_IOCTL_DISK_INFORMATION && out && outLength >= sizeof m_info) {
      std::memcpy(out, &m_info, sizeof m_info);
      if (returned) *returned = sizeof m_info;
      return 0;
    }
    if (code == FDISK::DISKRW_IOCTL_NEW_DISK_ID && out && outLength >= 16) {
      // Fixed bytes keep runs repeatable, but every request gets the same identifier.
      std::memset(out, 0x5A, 16);
      if (returned) *returned = 16;
      return 0;
    }
    return OMVL::OMVL_E_NOT_SUPPORTED;
  }
  // Edits through this reference show in later information replies; the read and write bounds
  // still follow m_bytes.
  FDISK::DISK_INFORMATION& Info() { return m_info; }

 private:
  bool Fits(uint64_t first, uint32_t count) const {
    const uint64_t blocks = m_bytes / m_block;
    // Subtracting after the first test avoids wrapping: of 8 blocks, first 6 with count 3 fails
    // since only 2 remain.
    return first <= blocks && count <= blocks - first;
  }
  std::vector<uint8_t> m_data;
  uint64_t m_bytes;
  uint32_t m_block = 512;
  FDISK::DISK_INFORMATION m_info;
};

}  // namespace fuzz
