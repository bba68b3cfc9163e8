// SPDX-License-Identifier: GPL-2.0-or-later
// Whole-file reads and writes for tests.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace vxtest {

// The whole file; empty when it cannot be read.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

}  // namespace vxtest
