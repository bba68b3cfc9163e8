// SPDX-License-Identifier: GPL-2.0-or-later
// Services the QBF layer's tests lend it: those in memory, and host files
// over POSIX.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_fileio.h"
#include "engine/qbfrwb/testing/qbfmemhost.h"

namespace qbftest {

// Host files; every path opened or deleted is kept.
class HostFiles : public OMVL::IFileIo {
 public:
  class File : public OMVL::IFile {
   public:
    explicit File(int fd) : m_fd(fd) {}
    // Ends the object along with the descriptor, so the pointer must not be used afterwards. The
    // destructor is private, which leaves this as the way to release a file.
    uint32_t Close() override {
      ::close(m_fd);
      delete this;
      return 0;
    }
    // Nothing is buffered in the object, since WriteBytes hands its data straight to pwrite.
    uint32_t Flush() override { return 0; }
    uint32_t GetSize(uint64_t* size) override {
      struct stat st {};
      if (::fstat(m_fd, &st) != 0) return kServiceFailure;
      *size = static_cast<uint64_t>(st.st_size);
      return 0;
    }
    uint32_t SetSize(uint64_t size) override {
      return ::ftruncate(m_fd, static_cast<off_t>(size)) == 0 ? 0 : kServiceFailure;
    }
    // A short read counts as a failure: 512 bytes asked for 100 bytes before the end give 100,
    // which is not 512.
    uint32_t ReadBytes(uint64_t offset, void* buffer, uint32_t length) override {
      return ::pread(m_fd, buffer, length, static_cast<off_t>(offset)) ==
                     static_cast<ssize_t>(length)
                 ? 0
                 : kServiceFailure;
    }
    uint32_t WriteBytes(uint64_t offset, const void* buffer, uint32_t length) override {
      return ::pwrite(m_fd, buffer, length, static_cast<off_t>(offset)) ==
                     static_cast<ssize_t>(length)
                 ? 0
                 : kServiceFailure;
    }
    uint32_t GetTimes(uint64_t*, uint64_t*, uint64_t*) override { return 0; }

   private:
    virtual ~File() = default;
    int m_fd;
  };

  uint32_t OpenCreate(const char* path, uint32_t /*access*/, uint32_t disposition,
                      OMVL::IFile** file) override {
    // Noted before the open is tried, so paths that fail to open are in the list too.
    opened.push_back(path);
    // Only FILEIO_CREATE makes a file or empties an old one; with another disposition the file
    // must exist.
    const int flags =
        O_RDWR | O_CLOEXEC | (disposition == OMVL::FILEIO_CREATE ? O_CREAT | O_TRUNC : 0);
    const int fd = ::open(path, flags, 0644);
    if (fd < 0) return kServiceFailure;
    *file = new File(fd);
    return 0;
  }
  uint32_t Delete(const char* path) override {
    deleted.push_back(path);
    return ::unlink(path) == 0 ? 0 : kServiceFailure;
  }
  // The answer is in `exists`; the call itself succeeds even when the path is missing.
  uint32_t Exists(const char* path, int* exists) override {
    *exists = ::access(path, F_OK) == 0 ? 1 : 0;
    return 0;
  }
  // Makes one level, so it fails if the parent is missing or the folder is already there.
  uint32_t MkDir(const char* path) override {
    return ::mkdir(path, 0755) == 0 ? 0 : kServiceFailure;
  }
  virtual ~HostFiles() = default;

  std::vector<std::string> opened;
  std::vector<std::string> deleted;
};

}  // namespace qbftest
