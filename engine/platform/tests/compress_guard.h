// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the compression and hash tests: a destination buffer that ends
// right before an inaccessible page, so that any write past its capacity
// crashes the test instead of passing unseen, and small file and shell
// utilities.
#pragma once
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace compresstest {

using Bytes = std::vector<uint8_t>;

class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t capacity) : cap_(capacity) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t body = (capacity + page - 1) / page * page;
    total_ = body + page;
    void* m = ::mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
      ADD_FAILURE() << "mmap failed";
      return;
    }
    base_ = static_cast<uint8_t*>(m);
    ::mprotect(base_ + body, page, PROT_NONE);
    data_ = base_ + body - capacity;
  }
  ~GuardedBuffer() {
    if (base_) ::munmap(base_, total_);
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() { return data_; }
  uint32_t capacity() const { return static_cast<uint32_t>(cap_); }
  Bytes Take(size_t n) const { return Bytes(data_, data_ + n); }

 private:
  size_t cap_;
  size_t total_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};

inline Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    b[i] = static_cast<uint8_t>(seed >> 24);
  }
  return b;
}

// Text-like data that compresses well.
inline Bytes Text(size_t n) {
  static const char words[] = "the quick brown fox jumps over the lazy dog and moves on ";
  Bytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = static_cast<uint8_t>(words[(i * 7 / 5) % (sizeof words - 1)]);
  return b;
}

using vxtest::TempDir;

inline std::string Shell(const std::string& command, int* status = nullptr) {
  return vxtest::RunShell(command, status);
}
inline void WriteFile(const std::string& path, const Bytes& data) {
  vxtest::WriteFileBytes(path, data);
}
inline Bytes ReadFile(const std::string& path) { return vxtest::ReadFileBytes(path); }

}  // namespace compresstest
