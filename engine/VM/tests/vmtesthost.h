// SPDX-License-Identifier: GPL-2.0-or-later
// Services the configuration library's tests lend it: a log that records
// the reported codes, a memory manager that counts its blocks and can fail
// the n-th allocation, and host files over POSIX that can fail any one
// operation at its n-th call.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_fileio.h"
#include "compat/omvl/services/omvl_services.h"

namespace vmtest {

class RecordingLog : public OMVL::CLog {
 public:
  void AddError(_GUID source, uint32_t code, const char* /*file*/, int32_t line,
                const char* /*text*/, const void* /*data*/, uint32_t /*dataLen*/) override {
    codes.push_back(code);
    lines.push_back(line);
    sources.push_back(source);
  }
  void AddMessage(const char* /*format*/, ...) override { ++messages; }
  void AddVMessage(const char* /*format*/, va_list /*args*/) override { ++messages; }
  virtual ~RecordingLog() = default;

  std::vector<uint32_t> codes;
  std::vector<int32_t> lines;
  std::vector<_GUID> sources;
  int messages = 0;
};

class TestMemory : public OMVL::CMemoryManager {
 public:
  void* Malloc(size_t len) override {
    ++calls;
    if (failAt != 0 && calls == failAt) return nullptr;
    ++live;
    return std::malloc(len ? len : 1);
  }
  void Free(void* mem) override {
    if (mem) --live;
    std::free(mem);
  }
  virtual ~TestMemory() = default;

  uint64_t failAt = 0;  // the allocation that fails, counted from 1; 0 none
  uint64_t calls = 0;
  int64_t live = 0;  // blocks given and not yet returned
};

// The operations that HostFiles can be made to fail.
enum class FileOp { none, open, setSize, write, flush, close, rename, del };

constexpr uint32_t kServiceFailure = 0xA0000199;  // what a failed service call answers

class HostFiles : public OMVL::IFileIo {
 public:
  class File : public OMVL::IFile {
   public:
    File(HostFiles* owner, int fd) : m_owner(owner), m_fd(fd) {}
    uint32_t Close() override {
      const bool fail = m_owner->Fails(FileOp::close);
      ::close(m_fd);
      delete this;
      return fail ? kServiceFailure : 0;
    }
    uint32_t Flush() override {
      ++m_owner->flushes;
      return m_owner->Fails(FileOp::flush) ? kServiceFailure : 0;
    }
    uint32_t GetSize(uint64_t* size) override {
      struct stat st {};
      if (::fstat(m_fd, &st) != 0) return kServiceFailure;
      *size = static_cast<uint64_t>(st.st_size);
      return 0;
    }
    uint32_t SetSize(uint64_t size) override {
      if (m_owner->Fails(FileOp::setSize)) return kServiceFailure;
      return ::ftruncate(m_fd, static_cast<off_t>(size)) == 0 ? 0 : kServiceFailure;
    }
    uint32_t ReadBytes(uint64_t offset, void* buffer, uint32_t length) override {
      const ssize_t n = ::pread(m_fd, buffer, length, static_cast<off_t>(offset));
      return n == static_cast<ssize_t>(length) ? 0 : kServiceFailure;
    }
    uint32_t WriteBytes(uint64_t offset, const void* buffer, uint32_t length) override {
      m_owner->writes.push_back({offset, length});
      if (m_owner->Fails(FileOp::write)) return kServiceFailure;
      const ssize_t n = ::pwrite(m_fd, buffer, length, static_cast<off_t>(offset));
      return n == static_cast<ssize_t>(length) ? 0 : kServiceFailure;
    }
    uint32_t GetTimes(uint64_t*, uint64_t*, uint64_t*) override { return 0; }

   private:
    virtual ~File() = default;
    HostFiles* m_owner;
    int m_fd;
  };

  uint32_t OpenCreate(const char* path, uint32_t /*access*/, uint32_t disposition,
                      OMVL::IFile** file) override {
    if (!path || !file) return OMVL::OMVL_E_BAD_PARAMETER;
    opened.push_back(path);
    if (Fails(FileOp::open)) return kServiceFailure;
    const int flags =
        O_RDWR | O_CLOEXEC | (disposition == OMVL::FILEIO_CREATE ? O_CREAT | O_TRUNC : 0);
    const int fd = ::open(path, flags, 0644);
    if (fd < 0) return kServiceFailure;
    *file = new File(this, fd);
    return 0;
  }
  uint32_t Delete(const char* path) override {
    deleted.push_back(path);
    if (Fails(FileOp::del)) return kServiceFailure;
    return ::unlink(path) == 0 ? 0 : kServiceFailure;
  }
  uint32_t Exists(const char* path, int* exists) override {
    *exists = ::access(path, R_OK) == 0 ? 1 : 0;
    return 0;
  }
  uint32_t MkDir(const char* path) override {
    return ::mkdir(path, 0755) == 0 ? 0 : kServiceFailure;
  }
  uint32_t Rename(const char* from, const char* to) override {
    if (!renames) return OMVL::OMVL_E_NOT_SUPPORTED;
    if (Fails(FileOp::rename)) return kServiceFailure;
    return std::rename(from, to) == 0 ? 0 : kServiceFailure;
  }
  virtual ~HostFiles() = default;

  // Whether this call of `op` is the one that fails.
  bool Fails(FileOp op) {
    if (op != failOp) return false;
    return ++m_seen == failAt;
  }

  FileOp failOp = FileOp::none;
  int failAt = 1;  // which call of failOp fails, from 1
  bool renames = true;
  int flushes = 0;
  std::vector<std::string> opened, deleted;
  struct Write {
    uint64_t offset;
    uint32_t length;
  };
  std::vector<Write> writes;

 private:
  int m_seen = 0;
};

}  // namespace vmtest
