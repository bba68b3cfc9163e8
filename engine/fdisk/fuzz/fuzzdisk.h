// SPDX-License-Identifier: GPL-2.0-or-later
// The disk that the partition-table fuzz targets hand the library: the
// input's image (testsupport/fuzz/fuzzimage.h) as a whole disk that answers the
// disk control codes, and a memory manager that counts what is still out.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compat/omvl/omvl_errors.h"
#include "compat/omvl/omvl_services.h"
#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/fdisk/diskrwblock.h"
#include "testsupport/fuzz/fuzzblock.h"

namespace fdiskfuzz {

// Option bits of byte 0 of an input, shared by the targets.
inline constexpr uint8_t kOption4kSectors = 0x01;
inline constexpr uint8_t kOptionRemovable = 0x02;

class FuzzDisk final : public vxfuzz::SparseBlock<FDISK::CDiskRWBlock> {
 public:
  FuzzDisk(vxfuzz::SparseImage* image, uint32_t sectorSize)
      : SparseBlock(image, sectorSize, false) {
    std::memset(&m_info, 0, sizeof m_info);
    const uint64_t total = image->bytes() / sectorSize;
    m_info.TotalSectors = total;
    m_info.BytesPerSector = sectorSize;
    m_info.TracksPerCylinder = 255;
    m_info.SectorsPerTrack = 63;
    m_info.Cylinders = total / (255 * 63);
    m_info.MediaType = image->options() & kOptionRemovable ? FDISK::DISK_MEDIA_REMOVABLE
                                                             : FDISK::DISK_MEDIA_FIXED;
    m_info.DiskNumber = 1;
  }

  void Destroy() override {}
  void SetReadWriteMode(bool) override {}
  uint32_t IoCtl(FDISK::DISKRW_IOCONTROL code, const void*, uint32_t, void* out,
                 uint32_t outLength, uint32_t* returned) override {
    switch (code) {
      case FDISK::DISKRW_IOCTL_NEW_DISK_ID:
        if (!out || outLength < 16) return OMVL::OMVL_E_BAD_PARAMETER;
        // Fixed bytes: a run depends on its input only.
        for (int i = 0; i < 16; ++i) static_cast<uint8_t*>(out)[i] = static_cast<uint8_t>(0x40 + ++m_ids + i);
        if (returned) *returned = 16;
        return 0;
      case FDISK::DISKRW_IOCTL_DISK_INFORMATION:
        if (!out || outLength < sizeof m_info) return OMVL::OMVL_E_BUFFER_TOO_SMALL;
        std::memcpy(out, &m_info, sizeof m_info);
        if (returned) *returned = sizeof m_info;
        return 0;
      case FDISK::DISKRW_IOCTL_REREAD_PARTITIONS:
        return 0;
      default:
        return OMVL::OMVL_E_NOT_SUPPORTED;
    }
  }

  const FDISK::DISK_INFORMATION& Info() const { return m_info; }

 private:
  FDISK::DISK_INFORMATION m_info;
  uint32_t m_ids = 0;
};

// The library's allocations; what it leaves behind is a leak the sanitizer
// reports at the end of the run.
class FuzzMemory final : public OMVL::CMemoryManager {
 public:
  void* Malloc(size_t len) override { return std::malloc(len ? len : 1); }
  void Free(void* mem) override { std::free(mem); }
};

}  // namespace fdiskfuzz
