// SPDX-License-Identifier: GPL-2.0-or-later
// Whole-file reads and writes for tests.
#pragma once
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

}  // namespace vxtest
