// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/disks/diskdev.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <vector>

#include "compat/disks/directio.h"
#include "compat/disks/faultstate.h"

namespace compat::disks {
namespace {

using testhooks::FaultKind;

uint64_t PreadAll(int fd, uint8_t* buf, uint64_t len, uint64_t offset) {
  uint64_t done = 0;
  while (done < len) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(len - done, 0x40000000));
    ssize_t n = pread(fd, buf + done, chunk, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // past the end of the disk
      break;
    }
    done += static_cast<uint64_t>(n);
  }
  return done;
}

uint64_t PwriteAll(int fd, const uint8_t* buf, uint64_t len, uint64_t offset) {
  uint64_t done = 0;
  while (done < len) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(len - done, 0x40000000));
    ssize_t n = pwrite(fd, buf + done, chunk, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      break;
    }
    done += static_cast<uint64_t>(n);
  }
  return done;
}

// Writes [offset, offset + len) but leaves the lost ranges untouched, as a
// drive with a failing cache would.
uint64_t PwriteSkippingLost(int fd, const uint8_t* buf, uint64_t len, uint64_t offset) {
  const uint64_t end = offset + len;
  for (uint64_t pos = offset; pos < end;) {
    uint64_t next = end;
    const uint64_t lostEnd = detail::LostRangeAt(fd, pos, end, &next);
    if (lostEnd > pos) {
      pos = lostEnd;
      continue;
    }
    if (PwriteAll(fd, buf + (pos - offset), next - pos, pos) != next - pos) return pos - offset;
    pos = next;
  }
  return len;
}

// The descriptors whose flush has failed. After a failed fsync the system
// marks the pages it could not write clean, and the next fsync answers 0
// with their data gone: a later success proves nothing about the writes
// made before the failure, so every later flush of the descriptor fails.
std::mutex g_failedLock;
std::set<int> g_flushFailed;

void NoteFlushFailed(int fd) {
  std::lock_guard<std::mutex> hold(g_failedLock);
  g_flushFailed.insert(fd);
}

bool FlushFailedBefore(int fd) {
  std::lock_guard<std::mutex> hold(g_failedLock);
  return g_flushFailed.count(fd) != 0;
}

void ForgetFlushFailure(int fd) {
  std::lock_guard<std::mutex> hold(g_failedLock);
  g_flushFailed.erase(fd);
}

// For a test that loses the writes of a failed flush: what the range held.
void KeepOldBytes(int fd, uint64_t len, uint64_t offset) {
  std::vector<uint8_t> old(len);
  const uint64_t got = PreadAll(fd, old.data(), len, offset);
  detail::KeepOldBytes(fd, offset, old.data(), got);
}

bool IsBlockDevice(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISBLK(st.st_mode);
}

}  // namespace

int OpenDisk(const std::string& path, bool writable) {
  // O_NONBLOCK keeps a FIFO given by mistake from hanging the open; it has
  // no effect on files and block devices and is dropped once we know which
  // one we have.
  int fd = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -errno;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    close(fd);
    return -ENODEV;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    int e = errno;
    close(fd);
    return -e;
  }
  if (writable && detail::WritableOpenDenied(fd)) {
    close(fd);
    return -EACCES;
  }
  if (const int error = detail::OpenFault(fd)) {
    close(fd);
    return -error;
  }
  ForgetFlushFailure(fd);  // of a descriptor closed without CloseDisk
  return fd;
}

bool LockShared(int fd) {
  while (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void CloseDisk(int fd) {
  if (fd < 0) return;
  direct::Forget(fd);
  ForgetFlushFailure(fd);
  close(fd);
}

bool DiskSize(int fd, uint64_t* bytes) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  if (S_ISBLK(st.st_mode)) {
    uint64_t size = 0;
    if (ioctl(fd, BLKGETSIZE64, &size) != 0) return false;
    *bytes = size;
    return true;
  }
  *bytes = static_cast<uint64_t>(st.st_size);
  return true;
}

bool DiskBlockSize(int fd, uint32_t* bytes) {
  if (const uint32_t hooked = detail::HookedBlockSize(fd)) {
    *bytes = hooked;
    return true;
  }
  if (IsBlockDevice(fd)) {
    int size = 0;
    if (ioctl(fd, BLKSSZGET, &size) != 0 || size <= 0) return false;
    *bytes = static_cast<uint32_t>(size);
    return true;
  }
  *bytes = 512;
  return true;
}

uint64_t ReadAt(int fd, void* buf, uint64_t len, uint64_t offset) {
  if (len > UINT64_MAX - offset) {
    errno = EINVAL;
    return 0;
  }
  auto* p = static_cast<uint8_t*>(buf);
  if (detail::Hooked(fd)) {
    detail::NoteTransfer(fd, false, offset, len);
    const uint64_t limit = detail::FaultLimit(fd, FaultKind::ReadError, offset, offset + len);
    if (limit < offset + len) {
      uint64_t done = PreadAll(fd, p, limit - offset, offset);
      errno = EIO;
      return done;
    }
    // A watched transfer keeps to one system call on the watched descriptor.
    return PreadAll(fd, p, len, offset);
  }
  uint64_t done = 0;
  if (direct::Suits(p, len, offset)) {
    const direct::Result r = direct::Read(fd, p, len, offset);
    if (r.failed) return r.done;
    done = r.done;
  }
  return done + PreadAll(fd, p + done, len - done, offset + done);
}

uint64_t WriteAt(int fd, const void* buf, uint64_t len, uint64_t offset) {
  if (len > UINT64_MAX - offset) {
    errno = EINVAL;
    return 0;
  }
  const auto* p = static_cast<const uint8_t*>(buf);
  struct stat st {};
  if (fstat(fd, &st) != 0) return 0;
  uint64_t want = len;
  int shortfall = EIO;
  if (S_ISREG(st.st_mode)) {
    // An image has the fixed size of the disk it stands for.
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    want = offset >= size ? 0 : std::min(len, size - offset);
    if (want < len) shortfall = ENOSPC;
  }
  const bool hooked = detail::Hooked(fd);
  if (hooked) {
    detail::NoteTransfer(fd, true, offset, len);
    const uint64_t limit =
        detail::FaultLimit(fd, FaultKind::WriteError, offset, offset + want) - offset;
    if (limit < want) shortfall = EIO;
    want = limit;
  }

  uint64_t done = 0;
  if (hooked) {
    if (detail::KeepsOldBytes(fd)) KeepOldBytes(fd, want, offset);
    done = PwriteSkippingLost(fd, p, want, offset);
  } else {
    if (direct::Suits(p, want, offset)) {
      const direct::Result r = direct::Write(fd, p, want, offset);
      if (r.failed) return r.done;  // errno from the failed call
      done = r.done;
    }
    done += PwriteAll(fd, p + done, want - done, offset + done);
  }
  if (done < want) return done;  // errno from the failed call
  if (done < len) errno = shortfall;
  return done;
}

bool FlushDisk(int fd) {
  if (FlushFailedBefore(fd)) {
    errno = EIO;
    return false;
  }
  if (detail::Hooked(fd)) {
    detail::NoteFlush(fd);
    if (detail::FlushFails(fd)) {
      NoteFlushFailed(fd);
      errno = EIO;
      return false;
    }
  }
  while (fdatasync(fd) != 0) {
    if (errno == EINTR) continue;
    NoteFlushFailed(fd);
    return false;
  }
  return true;
}

bool TransfersWatched(int fd) { return detail::Hooked(fd); }

bool DropCachedBlocks(int fd) {
  if (!IsBlockDevice(fd)) return true;
  return ioctl(fd, BLKFLSBUF, 0) == 0;
}

}  // namespace compat::disks
