// SPDX-License-Identifier: GPL-2.0-or-later
// Whole-file reads and writes for tests.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace vxtest {

// The whole file; empty when it cannot be read. Read in large blocks into
// a buffer sized once from the file's length: tests read whole disk images
// of some hundred megabytes, which a byte-by-byte stream read into a
// growing vector took seconds over.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  constexpr size_t kFirst = 64 * 1024;
  const size_t known =
      ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  // One byte past the known length, so that the end is seen without a
  // second allocation; files that tell no length (pipes, /proc) grow.
  std::vector<uint8_t> out(known ? known + 1 : kFirst);
  size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return {};
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(used);
  return out;
}

// Replaces the file's content; false when it could not all be written.
inline bool WriteFileBytes(const std::string& path, const void* data, size_t length) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
  out.close();
  return !out.fail();
}
inline bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data) {
  return WriteFileBytes(path, data.data(), data.size());
}
inline bool WriteFileBytes(const std::string& path, std::string_view data) {
  return WriteFileBytes(path, data.data(), data.size());
}

// Overwrites `length` bytes at `offset` of an existing file (an image
// damaged in one place); false when they could not all be written.
inline bool WriteFileBytesAt(const std::string& path, uint64_t offset, const void* data,
                             size_t length) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::pwrite(fd, data, length, static_cast<off_t>(offset));
  ::close(fd);
  return n == static_cast<ssize_t>(length);
}

// `n` bytes that differ with `seed` and are never all zero: sector
// contents a test tells apart from what was there before.
inline std::vector<uint8_t> PatternBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

// The bytes as two lowercase hex digits each, as python's bytes.hex()
// prints them.
inline std::string HexOf(const void* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string text;
  text.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

}  // namespace vxtest
