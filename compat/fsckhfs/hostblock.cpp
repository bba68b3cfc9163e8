// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/fsckhfs/hostblock.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vxhost {

// Presents a window of a file or block device as numbered blocks for the file-system drivers. Open
// has to succeed first: it fixes the window's start, length and sector size, which Locate then
// uses to turn block numbers into file offsets for both reads and writes. The object owns the
// descriptor until it is destroyed. ParseByteCount stands apart and reads sizes from text.
HostBlock::~HostBlock() {
  if (m_fd >= 0) close(m_fd);
}

std::string HostBlock::Open(const WindowRequest& r) {
  if (m_fd >= 0) return "already open";
  // A device that is mounted must not be written behind the kernel's back:
  // O_EXCL on a block device fails while anything holds it.
  int flags = (r.write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  struct stat st {};
  if (stat(r.path.c_str(), &st) != 0) return r.path + ": " + std::strerror(errno);
  const bool block = S_ISBLK(st.st_mode);
  // Checked before opening because opening something like a FIFO could block.
  if (!block && !S_ISREG(st.st_mode)) return r.path + ": neither a regular file nor a block device";
  if (block && r.regularOnly) return r.path + ": a block device; only image files are accepted";
  if (block && r.write) flags |= O_EXCL;
  m_fd = open(r.path.c_str(), flags);
  if (m_fd < 0) return r.path + ": " + std::strerror(errno);
  // What was opened is what is measured, whatever the name points to now.
  if (fstat(m_fd, &st) != 0) return r.path + ": " + std::strerror(errno);
  uint64_t size = 0;
  if (S_ISBLK(st.st_mode)) {
    if (r.regularOnly) return r.path + ": a block device; only image files are accepted";
    int sector = 0;
    if (ioctl(m_fd, BLKGETSIZE64, &size) != 0 || ioctl(m_fd, BLKSSZGET, &sector) != 0)
      return r.path + ": cannot read the device's size: " + std::strerror(errno);
    // Must be a power of two, as SetBlockSize assumes: 4096 & 4095 is 0 and passes, 3000 & 2999 is
    // not and fails.
    if (sector < 512 || (sector & (sector - 1))) return r.path + ": unusual sector size";
    m_sectorSize = static_cast<uint32_t>(sector);
  } else if (S_ISREG(st.st_mode)) {
    size = static_cast<uint64_t>(st.st_size);
  } else {
    return r.path + ": neither a regular file nor a block device";
  }
  // Regular files keep the default of 512, so an offset of 1000 is refused and 1024 is accepted.
  if (r.offset % m_sectorSize) return "the offset is not a multiple of the sector size";
  if (r.offset > size) return "the offset lies beyond the end of " + r.path;
  // The offset is known to be within the size here, so the subtraction cannot wrap.
  uint64_t length = r.length ? r.length : size - r.offset;
  if (length > size - r.offset) return "the window runs past the end of " + r.path;
  // A partial sector at the end is left out: 1300 bytes become 1024, and fewer than 512 become an
  // empty window.
  length -= length % m_sectorSize;
  if (length == 0) return r.path + ": empty window";
  m_start = r.offset;
  m_length = length;
  m_blockSize = m_sectorSize;
  m_write = r.write;
  return {};
}

void HostBlock::SetBlockSize(uint32_t size) {
  // Powers of two from the sector size to 32 MiB; anything else falls back
  // to the sector, so a transfer never straddles a sector.
  m_blockSize =
      size >= m_sectorSize && size <= (32u << 20) && !(size & (size - 1)) ? size : m_sectorSize;
}

// Bounds are tested by division and subtraction so that huge block numbers cannot overflow. In a
// window of 10240 bytes with 4096-byte blocks, block 2 starts inside at 8192, but reading one
// block is refused as only 2048 bytes remain.
uint32_t HostBlock::Locate(uint64_t first, uint32_t count, uint64_t* offset,
                           uint64_t* bytes) const {
  if (m_fd < 0) return OMVL::OMVL_E_NO_DEVICE;
  *bytes = static_cast<uint64_t>(count) * m_blockSize;
  if (first > m_length / m_blockSize) return OMVL::OMVL_E_BAD_PARAMETER;
  const uint64_t rel = first * m_blockSize;
  if (*bytes > m_length - rel) return OMVL::OMVL_E_BAD_PARAMETER;
  *offset = m_start + rel;
  return 0;
}

uint32_t HostBlock::ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) {
  uint64_t off, bytes;
  if (uint32_t rc = Locate(first, count, &off, &bytes)) return rc;
  // pread may deliver less than asked, so the loop goes on from where it stopped. End of file
  // counts as a read error; otherwise the loop would never finish.
  for (uint64_t done = 0; done < bytes;) {
    const ssize_t n = pread(m_fd, static_cast<uint8_t*>(buffer) + done, bytes - done,
                            static_cast<off_t>(off + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return OMVL::OMVL_E_READ_DATA;
    done += static_cast<uint64_t>(n);
  }
  return 0;
}

// A failure midway leaves the bytes written so far in place.
uint32_t HostBlock::WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) {
  if (!m_write) return OMVL::OMVL_E_ACCESS_DENIED;
  uint64_t off, bytes;
  if (uint32_t rc = Locate(first, count, &off, &bytes)) return rc;
  for (uint64_t done = 0; done < bytes;) {
    const ssize_t n = pwrite(m_fd, static_cast<const uint8_t*>(buffer) + done, bytes - done,
                             static_cast<off_t>(off + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return OMVL::OMVL_E_WRITE;
    done += static_cast<uint64_t>(n);
  }
  return 0;
}

uint32_t HostBlock::Flush() {
  if (m_fd < 0) return OMVL::OMVL_E_NO_DEVICE;
  // A read-only window has nothing to sync and succeeds.
  if (m_write && fdatasync(m_fd) != 0) return OMVL::OMVL_E_WRITE;
  return 0;
}

bool ParseByteCount(const std::string& text, uint64_t* bytes) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  uint64_t v = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t d = static_cast<uint64_t>(text[i] - '0');
    // Tests before multiplying whether v * 10 + d would still fit in 64 bits.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  unsigned shift = 0;
  if (i < text.size()) {
    // The suffix must be a single last character: "3M" gives 3 << 20 = 3145728, while "3MB" is
    // refused.
    if (i + 1 != text.size()) return false;
    switch (text[i]) {
      case 'K':
      case 'k':
        shift = 10;
        break;
      case 'M':
      case 'm':
        shift = 20;
        break;
      case 'G':
      case 'g':
        shift = 30;
        break;
      default:
        return false;
    }
  }
  if (shift && v > (UINT64_MAX >> shift)) return false;
  *bytes = v << shift;
  return true;
}

}  // namespace vxhost
