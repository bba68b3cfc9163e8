// SPDX-License-Identifier: GPL-2.0-or-later
// Test helpers of the file kinds: an RW block over an image file, and
// images made by the outside tools.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compat/omvl/services/omvl_errors.h"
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

// An image as a block device of 512-byte sectors whose writes after the
// first `writesLeft` are lost, as when the machine stops between two
// writes: the lost sectors are kept in memory only, so the program goes on
// seeing what it wrote while the image keeps what a restart finds.
class CutImageBlock final : public OMVL::CRWBlock {
 public:
  explicit CutImageBlock(const std::string& image) : fd_(::open(image.c_str(), O_RDWR)) {}
  ~CutImageBlock() {
    if (fd_ >= 0) ::close(fd_);
  }
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    const size_t n = size_t{count} * 512;
    if (::pread(fd_, buffer, n, static_cast<off_t>(first * 512)) != static_cast<ssize_t>(n))
      return OMVL::OMVL_E_READ_DATA;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint64_t s = first; !lost_.empty() && s < first + count; ++s)
      if (auto it = lost_.find(s); it != lost_.end())
        std::memcpy(out + (s - first) * 512, it->second.data(), 512);
    return 0;
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    ++writes;
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (writesLeft >= 0 && writesLeft-- == 0) {
      writesLeft = 0;
      for (uint64_t s = first; s < first + count; ++s)
        lost_[s].assign(in + (s - first) * 512, in + (s - first + 1) * 512);
      return 0;
    }
    for (uint64_t s = first; !lost_.empty() && s < first + count; ++s) lost_.erase(s);
    const size_t n = size_t{count} * 512;
    return ::pwrite(fd_, buffer, n, static_cast<off_t>(first * 512)) == static_cast<ssize_t>(n)
               ? 0
               : OMVL::OMVL_E_WRITE;
  }
  uint32_t GetBlockSize() override { return 512; }
  void SetBlockSize(uint32_t) override {}
  uint64_t GetNumberOfBlocks() override {
    return static_cast<uint64_t>(::lseek(fd_, 0, SEEK_END)) / 512;
  }

  int64_t writesLeft = -1;  // -1: every write goes through
  int64_t writes = 0;

 private:
  int fd_;
  std::map<uint64_t, std::vector<uint8_t>> lost_;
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
