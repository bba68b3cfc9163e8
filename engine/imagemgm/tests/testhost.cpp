// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/tests/testhost.h"

#include <fcntl.h>
#include <lz4.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include "compat/omvl/services/omvl_errors.h"

namespace vimtest {

namespace {

class HeapManager final : public OMVL::CMemoryManager {
 public:
  // malloc(0) may return null, so an empty request asks for one byte and null is left to mean that
  // memory ran out.
  void* Malloc(size_t len) override { return std::malloc(len ? len : 1); }
  void Free(void* mem) override { std::free(mem); }
};

// 100-nanosecond intervals since 1601 of a time of the host.
uint64_t FileTime(const timespec& t) {
  constexpr uint64_t kUnixEpoch = 116444736000000000ull;
  // Whole seconds become 10,000,000 units each and nanoseconds are cut to hundreds: 1 s and 250 ns
  // after the Unix epoch adds 10000000 + 2.
  return kUnixEpoch + static_cast<uint64_t>(t.tv_sec) * 10000000ull +
         static_cast<uint64_t>(t.tv_nsec) / 100;
}

// Owns its descriptor from construction until Close. The private destructor keeps instances on the
// heap, where Close can delete them.
class PosixFile final : public OMVL::IFile {
 public:
  explicit PosixFile(int fd) : m_fd(fd) {}

  uint32_t Close() override {
    const int rc = ::close(m_fd);
    // The object goes even when close fails, so the pointer must not be used after Close whatever
    // it returns. The result is taken first because m_fd dies with the object.
    delete this;
    return rc == 0 ? 0 : OMVL::OMVL_E_WRITE_FILE;
  }
  uint32_t Flush() override { return ::fsync(m_fd) == 0 ? 0 : OMVL::OMVL_E_WRITE_FILE; }
  uint32_t GetSize(uint64_t* size) override {
    struct stat st {};
    if (!size || ::fstat(m_fd, &st) != 0) return OMVL::OMVL_E_READ_FILE;
    *size = static_cast<uint64_t>(st.st_size);
    return 0;
  }
  uint32_t SetSize(uint64_t size) override {
    return ::ftruncate(m_fd, static_cast<off_t>(size)) == 0 ? 0 : OMVL::OMVL_E_NO_SPACE;
  }
  // All or nothing by result, not by buffer: pread may return less than asked, so the loop goes on
  // from where it stopped. Reading 4096 bytes at 0 from a 1000-byte file gets 1000, then 0 at the
  // end of the file, which is an error with the first 1000 bytes already in the buffer. A length
  // of 0 succeeds without a call.
  uint32_t ReadBytes(uint64_t offset, void* buffer, uint32_t length) override {
    auto* p = static_cast<char*>(buffer);
    while (length > 0) {
      const ssize_t n = ::pread(m_fd, p, length, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return OMVL::OMVL_E_READ_FILE;
      p += n;
      offset += static_cast<uint64_t>(n);
      length -= static_cast<uint32_t>(n);
    }
    return 0;
  }
  uint32_t WriteBytes(uint64_t offset, const void* buffer, uint32_t length) override {
    const auto* p = static_cast<const char*>(buffer);
    while (length > 0) {
      const ssize_t n = ::pwrite(m_fd, p, length, static_cast<off_t>(offset));
      // An interrupted call has moved nothing, so the same range is tried again.
      if (n < 0 && errno == EINTR) continue;
      // Pieces written by earlier turns of the loop stay in the file when a later one fails.
      if (n <= 0) return OMVL::OMVL_E_WRITE_FILE;
      p += n;
      offset += static_cast<uint64_t>(n);
      length -= static_cast<uint32_t>(n);
    }
    return 0;
  }
  // Only starts the write-out of dirty pages and drops the result. It neither waits for the disk
  // nor covers metadata, so durability still needs Flush.
  void StartWriteBack(uint64_t offset, uint64_t length) override {
    (void)::sync_file_range(m_fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                            SYNC_FILE_RANGE_WRITE);
  }
  uint32_t GetTimes(uint64_t* created, uint64_t* written, uint64_t* accessed) override {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return OMVL::OMVL_E_READ_FILE;
    // A null pointer skips that time, so a caller can ask for just one.
    if (created) *created = FileTime(st.st_ctim);
    if (written) *written = FileTime(st.st_mtim);
    if (accessed) *accessed = FileTime(st.st_atim);
    return 0;
  }

 private:
  ~PosixFile() = default;
  int m_fd;
};

// The library names the files next to an image with either separator, as
// the engine's file layer takes them: the host path has slashes only.
std::string HostPath(const char* path) {
  std::string host(path);
  for (char& c : host)
    if (c == '\\') c = '/';
  return host;
}

// Every folder above path, as a new file's folder is made.
void MakeFoldersFor(const std::string& path) {
  // Starting at 1 skips the root slash, and the part after the last slash is not made:
  // "/a/b/x.qbe" makes "/a" and then "/a/b". Results of mkdir are ignored because a folder often
  // exists already; a real failure shows when the caller then opens or makes the path itself.
  for (size_t cut = path.find('/', 1); cut != std::string::npos; cut = path.find('/', cut + 1))
    ::mkdir(path.substr(0, cut).c_str(), 0700);
}

class PosixFileIo final : public OMVL::IFileIo {
 public:
  uint32_t OpenCreate(const char* path, uint32_t flags, uint32_t disposition,
                      OMVL::IFile** file) override {
    if (!path || !file) return OMVL::OMVL_E_BAD_PARAMETER;
    const std::string host = HostPath(path);
    int mode = (flags & OMVL::FILEIO_WRITE) ? O_RDWR : O_RDONLY;
    if (disposition == OMVL::FILEIO_CREATE) {
      MakeFoldersFor(host);
      // Creating replaces the mode chosen from the flags, so a new file is open for reading and
      // writing whatever the flags say.
      mode = O_RDWR | O_CREAT | O_TRUNC;
    }
    const int fd = ::open(host.c_str(), mode | O_CLOEXEC, 0600);
    if (fd < 0) return OMVL::OMVL_E_FILE_ACCESS;
    // With nothrow a failed allocation comes back as null, which leaves the chance to close the
    // descriptor that nothing owns yet.
    auto* made = new (std::nothrow) PosixFile(fd);
    if (!made) {
      ::close(fd);
      return OMVL::OMVL_E_NO_MEMORY;
    }
    *file = made;
    return 0;
  }
  uint32_t Delete(const char* path) override {
    return path && ::unlink(HostPath(path).c_str()) == 0 ? 0 : OMVL::OMVL_E_FILE_ACCESS;
  }
  // A missing file is an answer, not an error: the call returns 0 and sets *exists to 0. A folder
  // counts as not existing too.
  uint32_t Exists(const char* path, int* exists) override {
    if (!path || !exists) return OMVL::OMVL_E_BAD_PARAMETER;
    struct stat st {};
    *exists = ::stat(HostPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    return 0;
  }
  // Missing parents are made, but a last folder that already exists is a failure.
  uint32_t MkDir(const char* path) override {
    if (!path) return OMVL::OMVL_E_BAD_PARAMETER;
    const std::string host = HostPath(path);
    MakeFoldersFor(host);
    return ::mkdir(host.c_str(), 0700) == 0 ? 0 : OMVL::OMVL_E_FILE_ACCESS;
  }
};

// zlib's own format at level 1, as the engine's deflate provider writes it.
class Deflate final : public OMVL::ICompress {
 public:
  uint32_t SetCompressLevel(uint32_t level) override {
    // Levels outside 1 to 9 fall back to 1; for zlib, 0 would mean storing without compression.
    m_level = level == 0 || level > 9 ? 1 : static_cast<int>(level);
    return 0;
  }
  uint32_t Compress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                    uint32_t* outLen) override {
    // zlib takes the capacity in this variable and puts the produced size in the same place. The
    // size is passed on even after a failure, so callers must go by the result.
    uLongf produced = dstCap;
    const int rc = compress2(static_cast<Bytef*>(dst), &produced, static_cast<const Bytef*>(src),
                             srcLen, m_level);
    if (outLen) *outLen = static_cast<uint32_t>(produced);
    return rc == Z_OK ? 0 : OMVL::OMVL_E_BUFFER_TOO_SMALL;
  }
  uint32_t Decompress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                      uint32_t* outLen) override {
    uLongf produced = dstCap;
    const int rc =
        uncompress(static_cast<Bytef*>(dst), &produced, static_cast<const Bytef*>(src), srcLen);
    if (outLen) *outLen = static_cast<uint32_t>(produced);
    return rc == Z_OK ? 0 : OMVL::OMVL_E_READ_DATA;
  }
  void Destroy() override { delete this; }

 private:
  ~Deflate() = default;
  int m_level = 1;
};

// LZ4 blocks through liblz4.
class Lz4 final : public OMVL::ICompress {
 public:
  uint32_t SetCompressLevel(uint32_t) override { return 0; }
  uint32_t Compress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                    uint32_t* outLen) override {
    // Returns 0 when the output does not fit, so only a positive count is success.
    const int n = LZ4_compress_default(static_cast<const char*>(src), static_cast<char*>(dst),
                                       static_cast<int>(srcLen), static_cast<int>(dstCap));
    if (outLen) *outLen = n > 0 ? static_cast<uint32_t>(n) : 0;
    return n > 0 ? 0 : OMVL::OMVL_E_BUFFER_TOO_SMALL;
  }
  uint32_t Decompress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                      uint32_t* outLen) override {
    const int n = LZ4_decompress_safe(static_cast<const char*>(src), static_cast<char*>(dst),
                                      static_cast<int>(srcLen), static_cast<int>(dstCap));
    if (outLen) *outLen = n >= 0 ? static_cast<uint32_t>(n) : 0;
    // Unlike in Compress, 0 is a valid result here, a block that decodes to nothing; only a
    // negative value means bad data or too small a buffer.
    return n >= 0 ? 0 : OMVL::OMVL_E_READ_DATA;
  }
  void Destroy() override { delete this; }

 private:
  ~Lz4() = default;
};

class ZlibCompressIo final : public OMVL::ICompressIo {
 public:
  // The caller ends the provider with Destroy. For an unknown type the pointer is already null
  // when the error returns.
  uint32_t CreateProvider(uint32_t type, OMVL::ICompress** provider) override {
    if (!provider) return OMVL::OMVL_E_BAD_PARAMETER;
    *provider = nullptr;
    if (type == OMVL::COMPRESS_DEFLATE)
      *provider = new (std::nothrow) Deflate;
    else if (type == OMVL::COMPRESS_LZ4)
      *provider = new (std::nothrow) Lz4;
    else
      return OMVL::OMVL_E_NOT_SUPPORTED;
    return *provider ? 0 : OMVL::OMVL_E_NO_MEMORY;
  }
};

}  // namespace

// Made on the first call and shared by every later one, as in the two functions below; callers
// borrow the pointer and must not delete it.
OMVL::CMemoryManager* HeapMemory() {
  static HeapManager manager;
  return &manager;
}

OMVL::IFileIo* PosixFiles() {
  static PosixFileIo files;
  return &files;
}

OMVL::ICompressIo* ZlibCompression() {
  static ZlibCompressIo compression;
  return &compression;
}

}  // namespace vimtest
