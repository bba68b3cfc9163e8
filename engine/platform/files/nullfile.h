// SPDX-License-Identifier: GPL-2.0-or-later
// CNullFile: a sink that counts what is written and keeps none of it; the
// archive code writes into one to measure an image without storing it.
#pragma once
#include <cstdint>

#include "polder/cnafile.h"

class CNullFile : public CNAFile {
 public:
  CNullFile() = default;
  ~CNullFile() override;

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
  char PathSeparator() override { return '\\'; }

 private:
  uint64_t m_size = 0;
  uint64_t m_position = 0;
};
