// SPDX-License-Identifier: GPL-2.0-or-later
// Volume images for the file-by-file copy: FAT made by mkfs.fat and mtools,
// NTFS by mkntfs and ntfscp, an RW block over an image file, a mounted
// volume holder, and a message handler that records what it is told.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "compat/omvl/omvl_message.h"
#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/platform/omvl/hostservices.h"
#include "testsupport/command.h"
#include "testsupport/tempdir.h"

namespace cprwtest {

inline int Sh(const std::string& cmd, std::string* out = nullptr) {
  return vxtest::RunCommand(cmd, out);
}

// The exit status is dropped, so a failed command shows up in a test solely through the text it
// left behind.
inline std::string Out(const std::string& cmd) {
  std::string out;
  Sh(cmd, &out);
  return out;
}

// Serves an image file as fixed-size blocks. The length is taken once at opening and bounds both
// reads and writes, so a later change of the file's size goes unnoticed. A file that cannot be
// opened leaves m_fd at -1 and m_bytes at 0; the constructor still succeeds, and the failure
// surfaces as errors from the transfers.
class ImageBlock : public OMVL::CRWBlock {
 public:
  ImageBlock(const std::string& path, bool readOnly) : m_readOnly(readOnly) {
    m_fd = ::open(path.c_str(), readOnly ? O_RDONLY : O_RDWR);
    if (m_fd >= 0) m_bytes = static_cast<uint64_t>(::lseek(m_fd, 0, SEEK_END));
  }
  virtual ~ImageBlock() {
    if (m_fd >= 0) ::close(m_fd);
  }
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    const size_t len = size_t{count} * m_blockSize;
    // A 1 MiB image has 2048 blocks of 512 bytes: block 2047 with count 1 passes, while count 2
    // reaches 2049 * 512 and is refused. A short read is an error too.
    if (m_fd < 0 || (first + count) * m_blockSize > m_bytes) return OMVL::OMVL_E_READ_DATA;
    return ::pread(m_fd, buffer, len, static_cast<off_t>(first * m_blockSize)) ==
                   static_cast<ssize_t>(len)
               ? 0
               : OMVL::OMVL_E_READ_DATA;
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    const size_t len = size_t{count} * m_blockSize;
    if (m_readOnly) return OMVL::OMVL_E_ACCESS_DENIED;
    // Without this bound pwrite would lengthen the file past the size that GetNumberOfBlocks
    // reports.
    if (m_fd < 0 || (first + count) * m_blockSize > m_bytes) return OMVL::OMVL_E_WRITE;
    return ::pwrite(m_fd, buffer, len, static_cast<off_t>(first * m_blockSize)) ==
                   static_cast<ssize_t>(len)
               ? 0
               : OMVL::OMVL_E_WRITE;
  }
  uint32_t GetBlockSize() override { return m_blockSize; }
  // Zero falls back to 512, which keeps the division in GetNumberOfBlocks defined. Block numbers
  // passed later are scaled by the new size.
  void SetBlockSize(uint32_t size) override { m_blockSize = size ? size : 512; }
  uint64_t GetNumberOfBlocks() override { return m_bytes / m_blockSize; }
  bool IsReadOnly() const override { return m_readOnly; }

 private:
  int m_fd = -1;
  uint64_t m_bytes = 0;
  uint32_t m_blockSize = 512;
  bool m_readOnly;
};

// A volume of the library mounted on an image for the life of the holder.
struct MountedImage {
  MountedImage(const std::string& path, bool readOnly) : block(path, readOnly) {
    OMVL::CMemoryManager* mm = OMVL_GetMemoryManager();
    volume = new (mm) OMVL::COMVL(mm);
    // A constructor cannot return the mount result, so it is kept in rc, to be checked before
    // volume is used.
    rc = volume->Init(OMVL_GetStringsService(), &block, 0xFFFFFFFF, OMVL_GetTimeService(), nullptr,
                      OMVL::MOUNT_DEFAULT, nullptr);
  }
  // The volume goes first, while the block it was given a pointer to still exists; members are
  // destroyed after this body.
  ~MountedImage() { delete volume; }
  ImageBlock block;
  OMVL::COMVL* volume = nullptr;
  uint32_t rc = 0;
};

// Records progress and messages; answers a break from the n-th check on.
class RecordingMessages : public OMVL::IMessage {
 public:
  virtual ~RecordingMessages() = default;
  uint32_t OpenBar(const char*, ...) override { return 1; }
  uint32_t CloseBar() override { return 1; }
  // Each new bar restarts at position 0, but steps keeps growing across bars, so its sum covers
  // the whole run.
  uint32_t NewProgress(uint32_t flags, const uint64_t& maximum, const char*, ...) override {
    progressFlags.push_back(flags);
    maxima.push_back(maximum);
    max = maximum;
    pos = 0;
    return 0;
  }
  uint64_t GetMax() override { return max; }
  void SetPos(const uint64_t& p) override { pos = p; }
  uint64_t GetPos() override { return pos; }
  void StepIt(const uint64_t& step) override {
    steps.push_back(step);
    pos += step;
  }
  // A maximum of 0, as before the first NewProgress, yields 0 instead of a division by zero.
  // Position 512 of 2048 yields 25.
  uint32_t GetPercent() override { return max ? static_cast<uint32_t>(pos * 100 / max) : 0; }
  uint32_t PutMessage(OMVL::MsgType type, const char* format, ...) override {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    // Text beyond 1023 characters is cut; the returned length is that of the stored text.
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    messages.emplace_back(static_cast<uint32_t>(type), text);
    return static_cast<uint32_t>(std::strlen(text));
  }
  uint32_t MessageBox(uint32_t, const char*, ...) override { return 0; }
  uint32_t SyncRequest(uint32_t, void*) override { return 0; }
  // The increment is evaluated first, so breakChecks counts even when breakFrom is 0. With
  // breakFrom 2 the first check answers false, the second and later ones true.
  bool IsBreak(bool) override { return ++breakChecks >= breakFrom && breakFrom > 0; }

  uint64_t max = 0, pos = 0;
  std::vector<uint32_t> progressFlags;
  std::vector<uint64_t> maxima;
  std::vector<uint64_t> steps;
  std::vector<std::pair<uint32_t, std::string>> messages;
  int breakChecks = 0;
  int breakFrom = 0;  // 0: never
};

// A temporary folder with helpers to make and read images.
class CprwTest : public ::testing::Test {
 protected:
  // Lets mtools accept images whose geometry fails its sanity checks. Fixtures that override SetUp
  // call this one first.
  void SetUp() override { ::setenv("MTOOLS_SKIP_CHECK", "1", 1); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // A host file of that many bytes: random when asked, else a pattern.
  std::string HostFile(const std::string& name, uint64_t bytes, bool random = true) {
    // The name may contain folders, which is why the parent is created before the file is written.
    const std::string p = Path("host/" + name);
    Sh("mkdir -p \"$(dirname '" + p + "')\"");
    if (random)
      Sh("head -c " + std::to_string(bytes) + " /dev/urandom > '" + p + "'");
    else
      Sh("yes '" + name + "' | head -c " + std::to_string(bytes) + " > '" + p + "'");
    return p;
  }

  std::string Sparse(const std::string& name, uint64_t mib) {
    const std::string p = Path(name);
    // Removing the old file matters, as truncate alone would keep its earlier contents. The new
    // one reads as zeros.
    Sh("rm -f '" + p + "' && truncate -s " + std::to_string(mib) + "M '" + p + "'");
    return p;
  }

  // Declared before dir_, which is initialized from it: members are built in declaration order.
  vxtest::TempDir tmp_;
  const std::string& dir_ = tmp_.path();
};

}  // namespace cprwtest
