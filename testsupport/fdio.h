// SPDX-License-Identifier: GPL-2.0-or-later
// Plain file-descriptor I/O for the test helpers that move image bytes
// (filedigest, filerange): whole reads and writes at an offset, and the
// test for a block of zeros that lets them skip what images leave empty.
#pragma once
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vxtest::fdio {

constexpr size_t kBlock = 4096;
constexpr size_t kChunk = 1 << 20;

// A file descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// All of `size` bytes at `at`; false on an error or the end of the file.
inline bool ReadAt(int fd, uint8_t* data, size_t size, uint64_t at) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return true;
}

// All of `size` bytes at `at`; false on an error.
inline bool WriteAt(int fd, const uint8_t* data, size_t size, uint64_t at) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return true;
}

// All of `size` bytes to a pipe or stream; false on an error.
inline bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

inline bool AllZero(const uint8_t* p, size_t n) {
  return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

}  // namespace vxtest::fdio
