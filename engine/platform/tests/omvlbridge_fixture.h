// SPDX-License-Identifier: GPL-2.0-or-later
// Small FAT images made per test (mkfs.fat, read back with mtools), an RW
// block over such an image file, and a partition double whose volume RW
// block loan counts what it lends.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/base/baseobj.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/omvl/volmgr.h"
#include "engine/platform/tests/modelfakes.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace bridgetest {

inline int Sh(const std::string& cmd, std::string* out = nullptr) {
  return vxtest::RunCommand(cmd, out);
}

class ImageBlock : public OMVL::CRWBlock {
 public:
  explicit ImageBlock(const std::string& path, bool readOnly = false) : m_readOnly(readOnly) {
    m_fd = ::open(path.c_str(), readOnly ? O_RDONLY : O_RDWR);
    if (m_fd >= 0) m_bytes = static_cast<uint64_t>(::lseek(m_fd, 0, SEEK_END));
  }
  virtual ~ImageBlock() {
    if (m_fd >= 0) ::close(m_fd);
  }
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    const size_t len = size_t{count} * m_blockSize;
    if (m_fd < 0 || (first + count) * m_blockSize > m_bytes) return OMVL::OMVL_E_READ_DATA;
    return ::pread(m_fd, buffer, len, static_cast<off_t>(first * m_blockSize)) ==
                   static_cast<ssize_t>(len)
               ? 0
               : OMVL::OMVL_E_READ_DATA;
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    const size_t len = size_t{count} * m_blockSize;
    if (m_readOnly) return OMVL::OMVL_E_ACCESS_DENIED;
    if (m_fd < 0 || (first + count) * m_blockSize > m_bytes) return OMVL::OMVL_E_WRITE;
    return ::pwrite(m_fd, buffer, len, static_cast<off_t>(first * m_blockSize)) ==
                   static_cast<ssize_t>(len)
               ? 0
               : OMVL::OMVL_E_WRITE;
  }
  uint32_t GetBlockSize() override { return m_blockSize; }
  void SetBlockSize(uint32_t size) override { m_blockSize = size ? size : 512; }
  uint64_t GetNumberOfBlocks() override { return m_bytes / m_blockSize; }
  bool IsReadOnly() const override { return m_readOnly; }

 private:
  int m_fd = -1;
  uint64_t m_bytes = 0;
  uint32_t m_blockSize = 512;
  bool m_readOnly;
};

// A temp folder holding "fat.img", a fresh FAT16 volume of 16 MiB.
class FatImage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vxtest::HaveTool("mkfs.fat") || !vxtest::HaveTool("mcopy"))
      VX_MISSING() << "dosfstools/mtools missing";
    img_ = dir_ + "/fat.img";
    ASSERT_EQ(Sh("mkfs.fat -C -F 16 " + img_ + " 16384 >/dev/null"), 0);
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  }
  void TearDown() override {
    while (omvlbridge_testing::InitCount() > 0) OMVLDone();
  }
  // Puts a host file's content into the image at the given name.
  void Put(const std::string& name, const std::string& content) {
    const std::string src = dir_ + "/put.bin";
    FILE* f = std::fopen(src.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    ASSERT_EQ(Sh("mcopy -o -i " + img_ + " " + src + " '::" + name + "'"), 0);
  }
  // The file's content as mtools reads it; "<missing>" when it is not there.
  std::string Get(const std::string& name) {
    std::string out;
    if (Sh("mtype -i " + img_ + " '::" + name + "'", &out) != 0) return "<missing>";
    return out;
  }

  vxtest::TempDir tmp_;
  const std::string& dir_ = tmp_.path();
  std::string img_;
};

// A partition whose volume RW block loans are counted.
class LoanPartition : public modelfake::Partition {
 public:
  explicit LoanPartition(OMVL::CRWBlock* block) : m_block(block) {}
  OMVL::CRWBlock* GetVolumeRWBlock(uint32_t flags) override {
    lastReadFlags = flags;
    return Lend();
  }
  OMVL::CRWBlock* GetVolumeRWBlock(const RWBlockLoan& loan) override {
    lastForWrite = loan.lock ? 1 : 0;
    lockDuringWriteLoan = lockEnable;
    return Lend();
  }
  void ReleaseVolumeRWBlock() override { --loans; }
  int LockCount() const { return lockEnable; }

  int loans = 0;
  int totalLoans = 0;
  uint32_t lastReadFlags = 0;
  int lastForWrite = -1;
  int lockDuringWriteLoan = 0;
  bool refuse = false;
  JRV_STATUS refuseWith = 0x10023;

 private:
  OMVL::CRWBlock* Lend() {
    if (refuse) {
      m_lastError = refuseWith;
      return nullptr;
    }
    ++loans;
    ++totalLoans;
    return m_block;
  }
  OMVL::CRWBlock* m_block;
};

}  // namespace bridgetest
