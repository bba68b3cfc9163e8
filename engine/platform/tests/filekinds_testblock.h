// SPDX-License-Identifier: GPL-2.0-or-later
// Test helpers of the file kinds: an RW block over an image file, and
// images made by the outside tools.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "compat/omvl/services/omvl_rwblock.h"
#include "testsupport/command.h"

namespace fktest {

class ImageBlock final : public OMVL::CRWBlock {
 public:
  explicit ImageBlock(const std::string& path, bool readOnly = false)
      : fd_(::open(path.c_str(), readOnly ? O_RDONLY : O_RDWR)), ro_(readOnly) {}
  ~ImageBlock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    const size_t n = size_t(count) * size_;
    return ::pread(fd_, buffer, n, off_t(first * size_)) == ssize_t(n) ? 0 : 0xA000010C;
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    if (ro_) return 0xA0000120;
    const size_t n = size_t(count) * size_;
    return ::pwrite(fd_, buffer, n, off_t(first * size_)) == ssize_t(n) ? 0 : 0xA000010D;
  }
  uint32_t GetBlockSize() override { return size_; }
  void SetBlockSize(uint32_t size) override { size_ = size; }
  uint64_t GetNumberOfBlocks() override { return uint64_t(::lseek(fd_, 0, SEEK_END)) / size_; }
  bool IsReadOnly() const override { return ro_; }

 private:
  int fd_;
  bool ro_;
  uint32_t size_ = 512;
};

using vxtest::RunShell;

// A FAT image of the given size in MiB (mkfs.fat), or empty on failure.
inline std::string MakeFatImage(const std::string& dir, int mib, const char* fat = "16") {
  const std::string img = dir + "/fat.img";
  int st = 0;
  RunShell("truncate -s " + std::to_string(mib) + "M '" + img + "' && mkfs.fat -F " + fat + " '" +
               img + "' >/dev/null 2>&1",
           &st);
  return st == 0 ? img : std::string();
}

// An NTFS image (mkntfs on a plain file), or empty on failure.
inline std::string MakeNtfsImage(const std::string& dir, int mib) {
  const std::string img = dir + "/ntfs.img";
  int st = 0;
  RunShell("truncate -s " + std::to_string(mib) + "M '" + img + "' && mkntfs -F -Q '" + img +
               "' >/dev/null 2>&1",
           &st);
  return st == 0 ? img : std::string();
}

}  // namespace fktest
