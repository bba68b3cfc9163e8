// SPDX-License-Identifier: GPL-2.0-or-later
// CHiddenFile: a read-only file of the hidden restore area that the
// file-system library keeps on a volume. One file of the area is open at a
// time; reads go through a one-block cache so the archive code's byte-wise
// reads cost one block read per block.
#pragma once
#include <cstdint>

#include "polder/cnafile.h"

namespace OMVL {
class CRWBlock;
class CStrings;
class CMemoryManager;
struct ARCH_HDR;
}  // namespace OMVL

class CHiddenFile : public CNAFile {
 public:
  // The restore-area calls of the file-system library. Tests put doubles
  // here; everything else uses the library's.
  struct AreaApi {
    uint32_t (*query)(OMVL::CRWBlock* volume, OMVL::CMemoryManager* mm, uint64_t start,
                      OMVL::ARCH_HDR** header);
    uint32_t (*create)(OMVL::CRWBlock* volume, OMVL::CMemoryManager* mm, uint64_t start,
                       uint32_t index, OMVL::ARCH_HDR* header, OMVL::CRWBlock** fileBlock);
    uint32_t (*destroy)(OMVL::CRWBlock* fileBlock);
  };
  static AreaApi& Api();

  CHiddenFile() = default;
  ~CHiddenFile() override;

  uint32_t OpenCreateFile(const char* name, uint32_t disposition, uint32_t access,
                          uint32_t reserved) override;
  uint32_t CloseFile() override;
  uint32_t ReadFile(void* buffer, uint32_t length) override;
  uint32_t ReadFileEx(void* buffer, uint32_t length, uint64_t offset) override;
  uint32_t WriteFile(const void* buffer, uint32_t length) override;
  uint32_t WriteFileEx(const void* buffer, uint32_t length, uint64_t offset) override;
  uint64_t GetFilePointer() override;
  uint32_t SetFilePointer(uint64_t offset) override;
  uint64_t GetFileSize() override;
  uint32_t SetFileSize(uint64_t size) override;
  uint32_t InternalMakeDir(const char* path, int lastIsFile) override;

  // Binds the file to the restore area of the volume at volumeStart on the
  // disk block. 0, or 1 when the area cannot be read.
  virtual uint32_t Create(OMVL::CRWBlock* volumeBlock, const uint64_t& volumeStart);

 private:
  static constexpr uint64_t kNoBlock = ~uint64_t{0};
  static constexpr uint32_t kCountOffset = 24;
  static constexpr uint32_t kNamesOffset = 64;
  static constexpr uint32_t kNameStride = 36;

  uint32_t FileCount() const;
  const void* NameOf(uint32_t index) const;
  bool OpenIndex(uint32_t index);
  bool LoadBlock(uint64_t block);

  OMVL::ARCH_HDR* m_header = nullptr;
  OMVL::CStrings* m_strings = nullptr;
  OMVL::CRWBlock* m_fileBlock = nullptr;
  OMVL::CRWBlock* m_volumeBlock = nullptr;
  uint64_t m_volumeStart = 0;
  uint64_t m_position = 0;
  uint64_t m_cachedBlock = 0;
  uint8_t* m_cache = nullptr;
  uint8_t m_blockShift = 0;
};
