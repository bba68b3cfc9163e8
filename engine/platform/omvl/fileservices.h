// SPDX-License-Identifier: GPL-2.0-or-later
// The file service that the engine lends the file-system driver library and
// its own image code: whole files named by the engine's custom file path
// strings (host paths, "omvl://" paths inside partitions of the model,
// "smb://" paths with credentials), opened through the matching CNAFile.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"

class CNAFile;
namespace OMVL {
class IUThread;
}

class OMVL_FileIo : public OMVL::IFileIo {
 public:
  uint32_t OpenCreate(const char* path, uint32_t flags, uint32_t disposition,
                      OMVL::IFile** out) override;
  uint32_t OpenCreateFor(const char* path, uint32_t flags, uint32_t disposition,
                         OMVL::FileAudience audience, OMVL::IFile** out) override;
  uint32_t Delete(const char* path) override;
  uint32_t Exists(const char* path, int* exists) override;
  uint32_t MkDir(const char* path) override;
  // Both names must reach the same kind of file object (two host paths, or
  // two paths inside one kind of volume).
  uint32_t Rename(const char* from, const char* to) override;
  virtual ~OMVL_FileIo() = default;

  // A file object that reaches the path and the path for that object (new[]
  // text the caller deletes); engine codes.
  uint32_t ParsePath(const char* path, int forWriting, CNAFile** file, char** objectPath);
};

// One open CNAFile, owned; Close ends the wrapper too.
class OMVL_File : public OMVL::IFile {
 public:
  explicit OMVL_File(CNAFile* file) : m_file(file) {}
  virtual ~OMVL_File();
  OMVL_File(const OMVL_File&) = delete;
  OMVL_File& operator=(const OMVL_File&) = delete;

  uint32_t Close() override;
  uint32_t Flush() override;
  void StartWriteBack(uint64_t offset, uint64_t length) override;
  uint32_t GetSize(uint64_t* size) override;
  uint32_t SetSize(uint64_t size) override;
  uint32_t ReadBytes(uint64_t offset, void* buffer, uint32_t length) override;
  uint32_t WriteBytes(uint64_t offset, const void* buffer, uint32_t length) override;
  uint32_t GetTimes(uint64_t* first, uint64_t* second, uint64_t* third) override;

 private:
  CNAFile* m_file;
};

OMVL::IUThread* OMVL_GetThreadService();
OMVL::IFileIo* OMVL_GetFileIo();
