// SPDX-License-Identifier: GPL-2.0-or-later
// The disks that the partition-table fuzz targets hand the library: the
// input's image (testsupport/fuzz/fuzzimage.h) or the input's bytes as they
// stand, as a whole disk that answers the disk control codes; and a memory
// manager that refuses absurd requests and counts what is still out.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/fdisk/diskrwblock.h"
#include "testsupport/fuzz/fuzzblock.h"

namespace fdiskfuzz {

// Option bits of byte 0 of an input, shared by the targets.
inline constexpr uint8_t kOption4kSectors = 0x01;
inline constexpr uint8_t kOptionRemovable = 0x02;

// A disk's information as the fuzz disks report it: 512-byte or larger
// sectors, the classic 255 x 63 geometry.
inline FDISK::DISK_INFORMATION FuzzDiskInformation(uint64_t totalSectors, uint32_t sectorSize,
                                                   bool removable, uint32_t number) {
  FDISK::DISK_INFORMATION info;
  std::memset(&info, 0, sizeof info);
  info.TotalSectors = totalSectors;
  info.BytesPerSector = sectorSize;
  info.TracksPerCylinder = 255;
  info.SectorsPerTrack = 63;
  info.Cylinders = totalSectors / (255 * 63);
  info.MediaType = removable ? FDISK::DISK_MEDIA_REMOVABLE : FDISK::DISK_MEDIA_FIXED;
  info.DiskNumber = number;
  return info;
}

// The disk control codes the library sends, answered alike by every fuzz
// disk. New disk identifiers are fixed bytes: a run depends on its input
// only.
inline uint32_t AnswerDiskControl(const FDISK::DISK_INFORMATION& info, uint32_t* ids,
                                  FDISK::DISKRW_IOCONTROL code, void* out, uint32_t outLength,
                                  uint32_t* returned) {
  switch (code) {
    case FDISK::DISKRW_IOCTL_NEW_DISK_ID:
      if (!out || outLength < 16) return OMVL::OMVL_E_BAD_PARAMETER;
      ++*ids;
      for (int i = 0; i < 16; ++i)
        static_cast<uint8_t*>(out)[i] = static_cast<uint8_t>(0x40 + *ids + i);
      if (returned) *returned = 16;
      return 0;
    case FDISK::DISKRW_IOCTL_DISK_INFORMATION:
      if (!out || outLength < sizeof info) return OMVL::OMVL_E_BUFFER_TOO_SMALL;
      std::memcpy(out, &info, sizeof info);
      if (returned) *returned = sizeof info;
      return 0;
    case FDISK::DISKRW_IOCTL_REREAD_PARTITIONS:
      return 0;
    default:
      return OMVL::OMVL_E_NOT_SUPPORTED;
  }
}

// The input's compact image as a disk.
class FuzzDisk final : public vxfuzz::SparseBlock<FDISK::CDiskRWBlock> {
 public:
  FuzzDisk(vxfuzz::SparseImage* image, uint32_t sectorSize)
      : SparseBlock(image, sectorSize, false),
        m_info(FuzzDiskInformation(image->bytes() / sectorSize, sectorSize,
                                   image->options() & kOptionRemovable, 1)) {}

  void Destroy() override {}
  void SetReadWriteMode(bool) override {}
  uint32_t IoCtl(FDISK::DISKRW_IOCONTROL code, const void*, uint32_t, void* out, uint32_t outLength,
                 uint32_t* returned) override {
    return AnswerDiskControl(m_info, &m_ids, code, out, outLength, returned);
  }

  FDISK::DISK_INFORMATION& Info() { return m_info; }

 private:
  FDISK::DISK_INFORMATION m_info;
  uint32_t m_ids = 0;
};

// The input's bytes as they stand, as whole 512-byte sectors and at least
// minSectors of them: for structures that no outside tool writes as a
// disk image (a dynamic disk's database at the end of its disk).
class FlatDisk final : public FDISK::CDiskRWBlock {
 public:
  FlatDisk(const uint8_t* data, size_t size, size_t minSectors)
      : m_data(std::max((size + 511) / 512, minSectors) * 512, 0),
        m_info(FuzzDiskInformation(m_data.size() / 512, 512, false, 0)) {
    std::memcpy(m_data.data(), data, size);
  }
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
  void SetBlockSize(uint32_t size) override { m_block = size ? size : 512; }
  uint64_t GetNumberOfBlocks() override { return m_data.size() / m_block; }
  uint32_t GetSectorSize() const override { return 512; }
  void Destroy() override {}
  void SetReadWriteMode(bool) override {}
  uint32_t IoCtl(FDISK::DISKRW_IOCONTROL code, const void*, uint32_t, void* out, uint32_t outLength,
                 uint32_t* returned) override {
    return AnswerDiskControl(m_info, &m_ids, code, out, outLength, returned);
  }
  FDISK::DISK_INFORMATION& Info() { return m_info; }

 private:
  bool Fits(uint64_t first, uint32_t count) const {
    const uint64_t blocks = m_data.size() / m_block;
    return first <= blocks && count <= blocks - first;
  }
  std::vector<uint8_t> m_data;
  uint32_t m_block = 512;
  FDISK::DISK_INFORMATION m_info;
  uint32_t m_ids = 0;
};

// The library's allocations; what it leaves behind is a leak the sanitizer
// reports at the end of the run.
class FuzzMemory final : public OMVL::CMemoryManager {
 public:
  void* Malloc(size_t len) override {
    // Far more than any input can honestly ask for: a request this large
    // means a size was taken from the input unchecked.
    if (len > (256u << 20)) abort();
    ++m_live;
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

}  // namespace fdiskfuzz
