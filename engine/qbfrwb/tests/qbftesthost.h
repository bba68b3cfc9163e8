// SPDX-License-Identifier: GPL-2.0-or-later
// Services the QBF layer's tests and fuzz target lend it: a log that keeps
// the codes and the formatted lines, a memory manager that counts its
// blocks, files held in memory, and host files over POSIX.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_fileio.h"
#include "compat/omvl/services/omvl_services.h"

namespace qbftest {

class RecordingLog : public OMVL::CLog {
 public:
  void AddError(_GUID /*source*/, uint32_t code, const char* /*file*/, int32_t /*line*/,
                const char* /*text*/, const void* /*data*/, uint32_t /*dataLen*/) override {
    codes.push_back(code);
  }
  void AddMessage(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    AddVMessage(format, args);
    va_end(args);
  }
  void AddVMessage(const char* format, va_list args) override {
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    lines.emplace_back(line);
  }
  virtual ~RecordingLog() = default;

  std::vector<uint32_t> codes;
  std::vector<std::string> lines;
};

class TestMemory : public OMVL::CMemoryManager {
 public:
  void* Malloc(size_t len) override {
    ++live;
    return std::malloc(len ? len : 1);
  }
  void Free(void* mem) override {
    if (mem) --live;
    std::free(mem);
  }
  virtual ~TestMemory() = default;
  int64_t live = 0;  // blocks given and not yet returned
};

constexpr uint32_t kServiceFailure = 0xA0000199;

// A file held in a byte vector; Close leaves the bytes to the owner.
class MemFile : public OMVL::IFile {
 public:
  uint32_t Close() override { return 0; }
  uint32_t Flush() override { return 0; }
  uint32_t GetSize(uint64_t* size) override {
    *size = bytes.size();
    return 0;
  }
  uint32_t SetSize(uint64_t size) override {
    bytes.resize(size);
    return 0;
  }
  uint32_t ReadBytes(uint64_t offset, void* buffer, uint32_t length) override {
    if (offset > bytes.size() || bytes.size() - offset < length) return kServiceFailure;
    if (length) std::memcpy(buffer, bytes.data() + offset, length);
    return 0;
  }
  uint32_t WriteBytes(uint64_t offset, const void* buffer, uint32_t length) override {
    if (offset + length > bytes.size()) bytes.resize(offset + length);
    if (length) std::memcpy(bytes.data() + offset, buffer, length);
    return 0;
  }
  uint32_t GetTimes(uint64_t*, uint64_t*, uint64_t*) override { return 0; }
  virtual ~MemFile() = default;

  std::vector<uint8_t> bytes;
};

// Host files; every path opened or deleted is kept.
class HostFiles : public OMVL::IFileIo {
 public:
  class File : public OMVL::IFile {
   public:
    explicit File(int fd) : m_fd(fd) {}
    uint32_t Close() override {
      ::close(m_fd);
      delete this;
      return 0;
    }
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
    opened.push_back(path);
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
  uint32_t Exists(const char* path, int* exists) override {
    *exists = ::access(path, F_OK) == 0 ? 1 : 0;
    return 0;
  }
  uint32_t MkDir(const char* path) override {
    return ::mkdir(path, 0755) == 0 ? 0 : kServiceFailure;
  }
  virtual ~HostFiles() = default;

  std::vector<std::string> opened;
  std::vector<std::string> deleted;
};

}  // namespace qbftest
