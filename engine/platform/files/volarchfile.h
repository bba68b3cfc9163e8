// SPDX-License-Identifier: GPL-2.0-or-later
// CArcOMVLFile: archive files kept inside a file system that only the
// file-system driver library can read, on any RW block. Names are UTF-8;
// positions are always set from the start of the file.
#pragma once
#include <cstdint>

#include "polder/nahandlefile.h"

namespace OMVL {
class CRWBlock;
}
class COMVLFile;

class CArcOMVLFile : public CNAHandleFile {
 public:
  CArcOMVLFile() = default;
  ~CArcOMVLFile() override;

  uint32_t OpenCreateFile(const char* name, uint32_t disposition, uint32_t access,
                          uint32_t share) override;
  uint32_t CloseFile() override;
  uint32_t ReadFile(void* buffer, uint32_t length) override;
  using CNAHandleFile::ReadFileEx;
  uint32_t ReadFileEx(void* buffer, uint32_t length, uint64_t offset, uint32_t* count) override;
  uint32_t WriteFile(const void* buffer, uint32_t length) override;
  uint32_t WriteFileEx(const void* buffer, uint32_t length, uint64_t offset) override;
  uint64_t GetFilePointer() override;
  uint32_t SetFilePointer(uint64_t offset) override;
  uint64_t GetFileSize() override;
  uint32_t SetFileSize(uint64_t size) override;
  uint64_t GetMaxFileSize() override;
  uint32_t InternalMakeDir(const char* path, int lastIsFile) override;
  uint32_t DeleteFile(const char* name) override;
  uint32_t Flush() override;
  uint32_t MakeDir(const char* name) override;
  uint32_t DeleteDir(const char* name) override;
  uint32_t Rename(const char* oldName, const char* newName) override;
  uint32_t GetFileAttributes(const char* name) override;
  uint32_t SetFileAttributes(const char* name, uint32_t attributes) override;
  uint32_t GetFileTimes(uint64_t* created, uint64_t* accessed, uint64_t* written) override;
  uint32_t SetFileTimes(const uint64_t* created, const uint64_t* accessed,
                        const uint64_t* written) override;
  uint64_t GetFileVolumeOffset() override;
  uint32_t GetFileObjInfo(OMVL::FileInfo* info) override;

  // Binds the object to the block whose volume holds the files.
  uint32_t Create(OMVL::CRWBlock* block);
  uint32_t get_ssize(const char* name);

  uint32_t GetLastError() const { return m_lastError; }

 protected:
  uint32_t ShortReadStatus() const override;

 private:
  OMVL::CRWBlock* m_block = nullptr;
  COMVLFile* m_file = nullptr;
  uint32_t m_lastError = 0;
  uint64_t m_maxFileSize = 0;  // 0: not asked yet
  char* m_name = nullptr;      // name of the last open, for the time calls
};

// A new buffered archive file bound to the block, or null; the bridge's
// last error says why (0 on success).
CNAFile* OMVLCreateArcFileObject(OMVL::CRWBlock* block);
