// SPDX-License-Identifier: GPL-2.0-or-later
// Times the NTFS driver on a volume image (the whole file is the volume):
//   bench_ntfs_shrink IMAGE min          smallest size the driver reaches
//   bench_ntfs_shrink IMAGE shrink BYTES shrinks (or grows) to BYTES
//   bench_ntfs_shrink IMAGE rm PATH      removes a file (to make the fixture)
// Built and run by tools/bench_ntfs.sh; it is no test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/fsdriver.h"

namespace {

// An RW block over a host file.
class FileRw : public OMVL::CRWBlock {
 public:
  // The image must be writable even for min. Its size is read once, here; a failed open or fstat
  // leaves m_bytes at 0, which ok() turns into false, as it does for an empty file.
  explicit FileRw(const char* path) : m_fd(open(path, O_RDWR | O_CLOEXEC)) {
    struct stat st;
    if (m_fd >= 0 && fstat(m_fd, &st) == 0) m_bytes = static_cast<uint64_t>(st.st_size);
  }
  ~FileRw() {
    if (m_fd >= 0) close(m_fd);
  }
  bool ok() const { return m_fd >= 0 && m_bytes; }
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    return Io(first, buffer, count, false);
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    // The cast is harmless: with write set, Io only passes the buffer to pwrite, which reads from
    // it.
    return Io(first, const_cast<void*>(buffer), count, true);
  }
  uint32_t GetBlockSize() override { return m_block; }
  // Zero falls back to 512, so the division in GetNumberOfBlocks never has a zero divisor.
  void SetBlockSize(uint32_t size) override { m_block = size ? size : 512; }
  // A partial block at the end is not counted: 1000 bytes in blocks of 512 give 1.
  uint64_t GetNumberOfBlocks() override { return m_bytes / m_block; }
  uint32_t Flush() override { return fdatasync(m_fd) == 0 ? 0 : OMVL::OMVL_E_WRITE; }

 private:
  uint32_t Io(uint64_t first, void* buffer, uint32_t count, bool write) {
    const uint64_t at = first * m_block, len = uint64_t(count) * m_block;
    // Subtracting from m_bytes avoids a sum at + len that could wrap. In a 4096-byte image with
    // 512-byte blocks, first 7 and count 2 give at 3584 and len 1024; only 512 bytes remain, so
    // the request is refused whole.
    if (at > m_bytes || len > m_bytes - at) return OMVL::OMVL_E_BAD_PARAMETER;
    // pread and pwrite may move fewer bytes than asked, so the loop resumes at the first byte not
    // yet done.
    for (uint64_t done = 0; done < len;) {
      auto* p = static_cast<char*>(buffer) + done;
      const ssize_t n = write ? pwrite(m_fd, p, len - done, static_cast<off_t>(at + done))
                              : pread(m_fd, p, len - done, static_cast<off_t>(at + done));
      // Zero counts as failure too; otherwise a file that became shorter after opening would keep
      // the loop running forever.
      if (n <= 0) return write ? OMVL::OMVL_E_WRITE : OMVL::OMVL_E_READ_DATA;
      done += static_cast<uint64_t>(n);
    }
    return 0;
  }
  int m_fd;
  uint64_t m_bytes = 0;
  uint32_t m_block = 512;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s IMAGE min | IMAGE shrink BYTES\n", argv[0]);
    return 2;
  }
  FileRw block(argv[1]);
  if (!block.ok()) {
    std::perror(argv[1]);
    return 1;
  }
  omvl::BlockDev dev(&block);
  omvl::FsKind kind;
  const omvl::FsDriver* driver = omvl::FindDriver(dev, &kind);
  if (!driver || kind != omvl::FsKind::Ntfs) {
    std::fprintf(stderr, "%s: no NTFS volume\n", argv[1]);
    return 1;
  }
  // The clock starts after the driver is found, so the time covers mounting, the operation,
  // releasing the volume and the final sync, but not the probing.
  const auto t0 = std::chrono::steady_clock::now();
  std::unique_ptr<omvl::FsVolume> vol;
  // Only shrink and rm mount for writing; min asks for a read-only mount.
  const bool write = std::strcmp(argv[2], "shrink") == 0 || std::strcmp(argv[2], "rm") == 0;
  uint32_t rc = driver->Mount(dev, write, &vol);
  uint64_t bytes = 0;
  if (!rc && std::strcmp(argv[2], "min") == 0) {
    rc = vol->GetMinSize(&bytes);
  } else if (!rc && std::strcmp(argv[2], "shrink") == 0 && argc > 3) {
    bytes = std::strtoull(argv[3], nullptr, 10);
    omvl::Progress progress;
    rc = vol->Resize(bytes, &progress, nullptr);
    if (!rc) rc = vol->Flush();
  } else if (!rc && std::strcmp(argv[2], "rm") == 0 && argc > 3) {
    rc = vol->Unlink(argv[3]);
    if (!rc) rc = vol->Flush();
  } else if (!rc) {
    std::fprintf(stderr, "unknown command %s\n", argv[2]);
    return 2;
  }
  // The volume goes before the last flush, so that whatever its destructor may still write through
  // the block reaches the disk and is timed.
  vol.reset();
  if (!rc) rc = block.Flush();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (rc) {
    std::fprintf(stderr, "failed: 0x%08x\n", rc);
    return 1;
  }
  // The first number is the size found by min or the size requested by shrink; rm leaves it at 0.
  std::printf("%llu %.3f\n", static_cast<unsigned long long>(bytes), s);
  return 0;
}
