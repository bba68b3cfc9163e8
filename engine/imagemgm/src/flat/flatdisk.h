// SPDX-License-Identifier: GPL-2.0-or-later
// Raw images: a file that holds the disk's sectors one after the other from
// byte 0, with no header. ImExtentFlat is also the extent of the FLAT lines
// of a VMDK descriptor, each over a byte range of its own file. A raw image
// is never recognised by content, only opened when the caller asks for it.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imdisk.h"
#include "engine/imagemgm/src/base/imfileextent.h"

namespace VIM {

class ImExtentFlat final : public ImFileExtent {
 public:
  ImExtentFlat(OMVL::CLog* log, OMVL::CMemoryManager* mm, ImDisk* disk)
      : ImFileExtent(log, mm, disk, "Flat extent") {}

  // Binds the extent to [start, start + length) bytes of file; with create,
  // one zeroed sector is written at start first.
  uint32_t Open(ImFile* file, uint64_t start, uint64_t length, uint32_t sectorSize, bool create);

  uint32_t Read(uint64_t sector, uint32_t count, void* buffer, uint32_t* flags) override;
  uint32_t Write(uint64_t sector, uint32_t count, const void* data, uint32_t writeFlags) override;
  uint32_t GetBlockAllocRange(uint64_t block, uint32_t offset, uint32_t* sectors,
                              bool* allocated) override;
  uint64_t GetCapacity() override { return m_length / m_sectorSize; }
  uint32_t GetBlockSize() override { return 0; }  // every sector allocated

 private:
  uint64_t m_start = 0;
  uint64_t m_length = 0;
  uint32_t m_sectorSize = VIM_SECTOR_SIZE;
};

class ImDiskFlat final : public ImDisk {
 public:
  explicit ImDiskFlat(VimParam* param) : ImDisk(param) {}

  uint64_t GetExtentSize(uint32_t index) override;
  uint32_t GetVendor() override { return VIM_FORMAT_RAW; }
  void GetFormatInfo(FormatInfo*, bool) override {}  // a raw image has no properties
  void GetGeometry(uint64_t& cylinders, uint32_t& heads, uint32_t& sectors) override;
  uint32_t GetSectorSize() override { return m_sectorSize; }
  bool IsStreamOptimized() override { return true; }

 protected:
  uint32_t CloseInternal(bool) override { return 0; }  // the extent closes the file
  uint32_t OpenInternal(ImFile* file, uint32_t flags, const void* key, uint32_t keyLength) override;
  uint32_t CreateInternal(const char* path, uint32_t flags, const void* key, uint32_t keyLength,
                          ImDisk* parent, const char* parentPath, VimCreationInfo* info) override;
  void TraceFormatInfo() override {}
  void TraceFormatExtentInfo(uint32_t) override {}

 private:
  uint32_t m_sectorSize = VIM_SECTOR_SIZE;
};

// The format table's geometry for raw images: the LBA geometry of the size.
void GetFlatGeometry(uint64_t sectors, FormatInfo* info, uint64_t& cylinders, uint32_t& heads,
                     uint32_t& sectorsPerTrack);

}  // namespace VIM
