// SPDX-License-Identifier: GPL-2.0-or-later
// The in-memory file: 128 buckets of blocks, each list in ascending order
// of file offset, a block found by (offset >> 17) & 0x7F.
#pragma once
#include <cstdint>

#include "polder/namemfile.h"

struct CNAMemBlock {
  static constexpr uint32_t kSize = 0x20000;

  uint8_t* data = nullptr;  // kSize bytes, zero-filled when made
  uint64_t offset = 0;      // multiple of kSize; high 32 bits always 0
  uint32_t capacity = kSize;
  uint32_t highWater = 0;  // one past the highest byte ever written
  CNAMemBlock* next = nullptr;

  bool IsValid() const { return data != nullptr; }
};

class CMemFile_imp final : public CNAMemFile {
 public:
  static constexpr uint32_t kBuckets = 128;
  static constexpr uint64_t kMaxSize = 0x10000000;

  CMemFile_imp() = default;
  ~CMemFile_imp() override;

  uint32_t OpenCreateFile(const char* path, uint32_t disposition, uint32_t access,
                          uint32_t reserved) override;
  uint32_t CloseFile() override;
  uint32_t ReadFile(void* buffer, uint32_t length) override;
  uint32_t ReadFileEx(void* buffer, uint32_t length, uint64_t offset) override;
  uint32_t WriteFile(const void* buffer, uint32_t length) override;
  uint32_t WriteFileEx(const void* buffer, uint32_t length, uint64_t offset) override;
  uint64_t GetFilePointer() override { return m_position; }
  uint32_t SetFilePointer(uint64_t offset) override;
  uint64_t GetFileSize() override { return m_size; }
  uint32_t SetFileSize(uint64_t size) override;
  uint64_t GetMaxFileSize() override { return kMaxSize; }
  uint64_t GetMediaSize() override { return kMaxSize - m_size; }
  uint32_t FlushToDisk(CNAFile* target) override;

  // The block holding the offset, or null (a hole).
  CNAMemBlock* FindBlock(uint64_t offset) const;

 private:
  CNAMemBlock* MakeBlock(uint64_t offset);

  uint64_t m_position = 0;
  uint64_t m_size = 0;
  CNAMemBlock* m_buckets[kBuckets] = {};
};
