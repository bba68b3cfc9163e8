// SPDX-License-Identifier: GPL-2.0-or-later
// CUtf8IOFile: a CNAFile over a file of the host file system, reached by
// UTF-8 path through libunitext. CLinFile is the final kind that
// CreateArcFile hands out.
#pragma once
#include <cstdint>

#include "polder/nahandlefile.h"

// Holds at most one open file. Reads, writes and size calls go through m_fd and its single
// position. Calls that take a path, such as DeleteFile or MakeDir, work without an open file and
// leave m_fd alone, except OpenCreateFile, which replaces it.
class CUtf8IOFile : public CNAHandleFile {
 public:
  CUtf8IOFile() = default;
  ~CUtf8IOFile() override;

  uint32_t OpenCreateFile(const char* path, uint32_t disposition, uint32_t access,
                          uint32_t reserved) override;
  uint32_t CloseFile() override;
  uint32_t ReadFile(void* buffer, uint32_t length) override;
  using CNAHandleFile::ReadFileEx;
  // Unlike in ReadFile, a read cut short by the end of the file succeeds here, with the shorter
  // length in *count.
  uint32_t ReadFileEx(void* buffer, uint32_t length, uint64_t offset, uint32_t* count) override;
  uint32_t WriteFile(const void* buffer, uint32_t length) override;
  uint32_t WriteFileEx(const void* buffer, uint32_t length, uint64_t offset) override;
  uint64_t GetFilePointer() override;
  uint32_t SetFilePointer(uint64_t offset) override;
  uint64_t GetFileSize() override;
  uint32_t SetFileSize(uint64_t size) override;
  uint32_t InternalMakeDir(const char* path, int lastIsFile) override;
  uint32_t DeleteFile(const char* path) override;
  uint32_t Flush() override;
  void StartWriteBack(uint64_t offset, uint64_t length) override;
  uint32_t MakeDir(const char* path) override;
  uint32_t DeleteDir(const char* path) override;
  uint32_t Rename(const char* oldPath, const char* newPath) override;
  uint32_t GetFileAttributes(const char* path) override;
  uint32_t SetFileAttributes(const char* path, uint32_t attributes) override;
  uint32_t GetFileTimes(uint64_t* created, uint64_t* accessed, uint64_t* written) override;
  uint32_t SetFileTimes(const uint64_t* created, const uint64_t* accessed,
                        const uint64_t* written) override;
  uint32_t OpenDir(const char* path, void** handle) override;
  void* ReadDir(void* handle) override;
  uint32_t CloseDir(void* handle) override;
  uint64_t GetMediaFreeSpace(const char* path) override;

 protected:
  // Agrees with ReadFile, which fails when fewer bytes arrive than were asked for.
  uint32_t ShortReadStatus() const override { return NAFILE_FAIL; }

  // Negative while no file is open. CloseFile sets it back to -1, so a second CloseFile does
  // nothing and returns 0.
  int32_t m_fd = -1;

 private:
  // Needs an open m_fd and a non-null `count`, and checks neither.
  uint32_t ReadAll(void* buffer, uint32_t length, uint32_t* count);
};

class CLinFile final : public CUtf8IOFile {
 public:
  CLinFile() = default;
  ~CLinFile() override;
};
