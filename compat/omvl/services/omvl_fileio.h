// SPDX-License-Identifier: GPL-2.0-or-later
// Whole-file services that the library and the image code use to open,
// create and delete host files by path.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_errors.h"

namespace OMVL {

class IFile {
 public:
  // Ends the object as well.
  virtual uint32_t Close() = 0;
  virtual uint32_t Flush() = 0;
  virtual uint32_t GetSize(uint64_t* size) = 0;
  virtual uint32_t SetSize(uint64_t size) = 0;
  virtual uint32_t ReadBytes(uint64_t offset, void* buffer, uint32_t length) = 0;
  virtual uint32_t WriteBytes(uint64_t offset, const void* buffer, uint32_t length) = 0;
  virtual uint32_t GetTimes(uint64_t* first, uint64_t* second, uint64_t* third) = 0;
  // Asks for the written bytes of the range to start on their way to the
  // disk without waiting for them, so that a later Flush finds little left
  // to write. A hint: it neither fails nor orders anything, and files that
  // cannot start write-back ignore it.
  virtual void StartWriteBack(uint64_t /*offset*/, uint64_t /*length*/) {}

 protected:
  ~IFile() = default;
};

// OpenCreate flags and dispositions.
inline constexpr uint32_t FILEIO_READ = 0x1, FILEIO_WRITE = 0x2,
                          FILEIO_CREATE = 1,  // an existing file is replaced
    FILEIO_OPEN_EXISTING = 2;

// Who a created file is for: the service's own (private to its owner) or
// the user's (a configuration the user's programs open: the process's
// umask decides).
enum class FileAudience { kPrivate, kUser };

class IFileIo {
 public:
  virtual uint32_t OpenCreate(const char* path, uint32_t flags, uint32_t disposition,
                              IFile** file) = 0;
  // OpenCreate for a file the user is meant to open. Services whose files
  // have no owner or mode open it as any other.
  virtual uint32_t OpenCreateFor(const char* path, uint32_t flags, uint32_t disposition,
                                 FileAudience /*audience*/, IFile** file) {
    return OpenCreate(path, flags, disposition, file);
  }
  virtual uint32_t Delete(const char* path) = 0;
  virtual uint32_t Exists(const char* path, int* exists) = 0;
  virtual uint32_t MkDir(const char* path) = 0;
  // Moves a closed file to another name in the same folder, replacing a
  // file there, so that a file written beside under a temporary name takes
  // the place of the old one whole or not at all. Services that cannot
  // answer OMVL_E_NOT_SUPPORTED.
  virtual uint32_t Rename(const char* /*from*/, const char* /*to*/) { return OMVL_E_NOT_SUPPORTED; }

 protected:
  ~IFileIo() = default;
};

}  // namespace OMVL
