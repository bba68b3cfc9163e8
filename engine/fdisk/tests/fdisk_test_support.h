// SPDX-License-Identifier: GPL-2.0-or-later
// Test doubles and helpers of the partition-table tests: a disk block over
// an image file, a counting memory manager, a trace catcher, temporary
// folders and running the outside partitioning tools.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/fdisk/diskrwblock.h"
#include "engine/base/globallogs.h"
#include "engine/base/logfile.h"
#include "engine/fdisk/dlrecords.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace fdisktest {

// A temporary folder removed with its content at the end of the scope.
class TempDir : public vxtest::TempDir {
 public:
  std::string File(const std::string& name) const { return file(name); }
};

struct RunResult {
  int status = -1;
  std::string out;
};

// Runs a shell command; stdout and stderr together.
inline RunResult Shell(const std::string& cmd) {
  RunResult r;
  r.status = vxtest::RunCommand(cmd, &r.out);
  return r;
}

using vxtest::HaveTool;

}  // namespace fdisktest

// Ends the test when an outside oracle (or what it needs) is missing:
// skipped on a developer's machine, failed under CI (testsupport/needs.h).
#define FDISK_NEED_ORACLE(present, what)    \
  do {                                      \
    if (!(present)) VX_MISSING() << (what); \
  } while (0)

namespace fdisktest {

// A sparse image file of the given size.
inline bool MakeImage(const std::string& path, uint64_t bytes) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const bool ok = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  close(fd);
  return ok;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t offset, size_t length) {
  std::vector<uint8_t> out(length);
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return {};
  const ssize_t n = pread(fd, out.data(), length, static_cast<off_t>(offset));
  close(fd);
  if (n != static_cast<ssize_t>(length)) return {};
  return out;
}

inline bool WriteBytes(const std::string& path, uint64_t offset, const void* data, size_t length) {
  const int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  const ssize_t n = pwrite(fd, data, length, static_cast<off_t>(offset));
  close(fd);
  return n == static_cast<ssize_t>(length);
}

// The memory manager handed to the library: counts what is outstanding and
// the largest request, and can be told to refuse.
class TestMemory final : public OMVL::CMemoryManager {
 public:
  void* Malloc(size_t len) override {
    ++m_requests;
    if (len > m_largest) m_largest = len;
    if (m_failAfter == 0) return nullptr;
    if (m_failAfter > 0) --m_failAfter;
    void* p = std::malloc(len);
    if (p) m_live[p] = len;
    return p;
  }
  void Free(void* mem) override {
    if (!mem) return;
    m_live.erase(mem);
    std::free(mem);
  }
  ~TestMemory() {
    for (auto& [p, len] : m_live) std::free(p);
  }

  size_t Outstanding() const { return m_live.size(); }
  size_t Largest() const { return m_largest; }
  size_t Requests() const { return m_requests; }
  // Malloc succeeds n more times, then fails; -1 never fails.
  void FailAfter(int n) { m_failAfter = n; }

 private:
  std::map<void*, size_t> m_live;
  size_t m_largest = 0;
  size_t m_requests = 0;
  int m_failAfter = -1;
};

// The engine's disk block as the library sees it, over an image file.
// Control codes 514 to 517 answer as told (not supported by default).
class ImageDisk final : public FDISK::CDiskRWBlock {
 public:
  explicit ImageDisk(const std::string& path, uint32_t sectorSize = 512,
                     uint32_t mediaType = FDISK::DISK_MEDIA_FIXED)
      : m_sectorSize(sectorSize), m_blockSize(sectorSize) {
    m_fd = open(path.c_str(), O_RDWR);
    struct stat st {};
    if (m_fd >= 0) fstat(m_fd, &st);
    m_bytes = static_cast<uint64_t>(st.st_size);
    std::memset(&m_info, 0, sizeof m_info);
    const uint64_t total = m_bytes / sectorSize;
    m_info.TotalSectors = total;
    m_info.BytesPerSector = sectorSize;
    m_info.TracksPerCylinder = 255;
    m_info.SectorsPerTrack = 63;
    m_info.Cylinders = total / (255 * 63);
    m_info.MediaType = mediaType;
    m_info.DiskNumber = 3;
  }
  ~ImageDisk() {
    if (m_fd >= 0) close(m_fd);
  }
  ImageDisk(const ImageDisk&) = delete;
  ImageDisk& operator=(const ImageDisk&) = delete;

  bool ok() const { return m_fd >= 0; }

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    const uint64_t offset = first * m_blockSize;
    const uint64_t length = static_cast<uint64_t>(count) * m_blockSize;
    if (offset > m_bytes || length > m_bytes - offset) return OMVL::OMVL_E_READ_DATA;
    ++m_reads;
    return pread(m_fd, buffer, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length)
               ? 0
               : OMVL::OMVL_E_READ_DATA;
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    if (m_readOnly) return OMVL::OMVL_E_ACCESS_DENIED;
    const uint64_t offset = first * m_blockSize;
    const uint64_t length = static_cast<uint64_t>(count) * m_blockSize;
    if (offset > m_bytes || length > m_bytes - offset) return OMVL::OMVL_E_WRITE;
    if (m_failWritesAt != ~0ull && offset <= m_failWritesAt && m_failWritesAt < offset + length) {
      if (m_failOnce) m_failWritesAt = ~0ull;
      return OMVL::OMVL_E_WRITE;
    }
    m_writes.emplace_back(offset, length);
    return pwrite(m_fd, buffer, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length)
               ? 0
               : OMVL::OMVL_E_WRITE;
  }
  uint32_t GetBlockSize() override { return m_blockSize; }
  void SetBlockSize(uint32_t size) override { m_blockSize = size; }
  uint64_t GetNumberOfBlocks() override { return m_bytes / m_blockSize; }
  bool IsReadOnly() const override { return m_readOnly; }
  uint32_t GetSectorSize() const override { return m_sectorSize; }
  void Destroy() override {}
  void SetReadWriteMode(bool readOnly) override { m_readOnly = readOnly; }

  uint32_t IoCtl(FDISK::DISKRW_IOCONTROL code, const void* in, uint32_t inLength, void* out,
                 uint32_t outLength, uint32_t* returned) override {
    ++m_ioctls[code];
    switch (code) {
      case FDISK::DISKRW_IOCTL_NEW_DISK_ID: {
        if (!out || outLength < 16) return 0;
        auto* b = static_cast<uint8_t*>(out);
        for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(m_random());
        b[7] = static_cast<uint8_t>((b[7] & 0x0F) | 0x40);
        b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
        if (returned) *returned = 16;
        return 0;
      }
      case FDISK::DISKRW_IOCTL_DISK_INFORMATION:
        if (m_infoStatus) return m_infoStatus;
        if (out && outLength >= sizeof m_info) {
          std::memcpy(out, &m_info, sizeof m_info);
          if (returned) *returned = sizeof m_info;
        }
        return 0;
      case FDISK::DISKRW_IOCTL_REREAD_PARTITIONS:
        return m_rereadStatus;
      case FDISK::DISKRW_IOCTL_GET_LAYOUT:
        return AnswerLayout(m_systemView, 8, 0, out, outLength, returned);
      case FDISK::DISKRW_IOCTL_GET_LAYOUT_EX:
        return AnswerLayout(m_systemViewEx, 44, 4, out, outLength, returned);
      case FDISK::DISKRW_IOCTL_SET_LAYOUT:
      case FDISK::DISKRW_IOCTL_SET_LAYOUT_EX:
        m_setLayouts.emplace_back(static_cast<const uint8_t*>(in),
                                  static_cast<const uint8_t*>(in) + inLength);
        return m_setAnswer;
      default:
        return OMVL::OMVL_E_NOT_SUPPORTED;
    }
  }

  FDISK::DISK_INFORMATION& Info() { return m_info; }
  const std::vector<std::pair<uint64_t, uint64_t>>& Writes() const { return m_writes; }
  void ClearWrites() { m_writes.clear(); }
  int IoctlCount(FDISK::DISKRW_IOCONTROL code) { return m_ioctls[code]; }

  // The system's own views for codes 514 and 516 (empty: not supported),
  // and how it answers a buffer that is too small.
  std::vector<uint8_t> m_systemView;
  std::vector<uint8_t> m_systemViewEx;
  bool m_answerMoreData = false;  // 0xA0000126 with the head, else 0xA0000125
  uint32_t m_setAnswer = OMVL::OMVL_E_NOT_SUPPORTED;
  uint32_t m_rereadStatus = 0;
  uint32_t m_infoStatus = 0;
  uint64_t m_failWritesAt = ~0ull;  // a byte offset whose write fails
  bool m_failOnce = false;          // only the first write there fails
  std::vector<std::vector<uint8_t>> m_setLayouts;
  std::vector<uint32_t> m_askedSizes;  // buffer sizes offered for 514/516

 private:
  uint32_t AnswerLayout(const std::vector<uint8_t>& view, uint32_t header, uint32_t countAt,
                        void* out, uint32_t outLength, uint32_t* returned) {
    m_askedSizes.push_back(outLength);
    if (view.empty()) return OMVL::OMVL_E_NOT_SUPPORTED;
    if (outLength < view.size()) {
      if (m_answerMoreData && outLength >= header) {
        std::memcpy(out, view.data(), header);
        (void)countAt;
        if (returned) *returned = header;
        return OMVL::OMVL_E_MORE_DATA;
      }
      return OMVL::OMVL_E_BUFFER_TOO_SMALL;
    }
    std::memcpy(out, view.data(), view.size());
    if (returned) *returned = static_cast<uint32_t>(view.size());
    return 0;
  }

  int m_fd = -1;
  uint64_t m_bytes = 0;
  uint32_t m_sectorSize;
  uint32_t m_blockSize;
  bool m_readOnly = false;
  FDISK::DISK_INFORMATION m_info;
  std::mt19937 m_random{12345};
  std::map<int, int> m_ioctls;
  std::vector<std::pair<uint64_t, uint64_t>> m_writes;
  int m_reads = 0;
};

// Catches the partition-library trace while it lives.
class TraceCatcher final : public CLogFile {
 public:
  TraceCatcher() : CLogFile("fdisktest", 0, 0, 0) {
    m_saved = g_mwLog;
    g_mwLog = this;
  }
  ~TraceCatcher() override { g_mwLog = m_saved; }
  JRV_STATUS Print(const char* text) override {
    if (text) m_text += text;
    return 0;
  }
  JRV_STATUS Print(const char* format, va_list args) override {
    char line[8192];
    vsnprintf(line, sizeof line, format, args);
    m_text += line;
    return 0;
  }
  JRV_STATUS Flush(CStubManBase*) override { return 0; }
  const std::string& Text() const { return m_text; }
  bool Has(const std::string& s) const { return m_text.find(s) != std::string::npos; }
  void Clear() { m_text.clear(); }

 private:
  CLogFile* m_saved;
  std::string m_text;
};

// An owned layout buffer from the test memory manager.
template <class T>
struct Owned {
  TestMemory* mm;
  T* p = nullptr;
  uint32_t size = 0;
  explicit Owned(TestMemory* m) : mm(m) {}
  ~Owned() {
    if (p) mm->Free(p);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T* operator->() const { return p; }
};

}  // namespace fdisktest
