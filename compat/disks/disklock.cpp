// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/disks/disklock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "compat/disks/diskdev.h"

namespace compat::disks {
namespace {

// The whole file, without waiting. Busy shows as EAGAIN (or EACCES).
bool SetLock(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // to the end, however large the file grows
  fl.l_pid = 0;  // required for open-file-description locks
  while (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool Conflict(int error) { return error == EAGAIN || error == EACCES; }

}  // namespace

DiskLockResult DiskLock::Share(const std::string& path) {
  Release();
  // Opened for reading only: a program that never writes must not look to
  // the system like one that did (closing a device opened for writing
  // makes the device manager probe it again).
  const int fd = OpenDisk(path, false);
  if (fd < 0) {
    errno = -fd;
    return DiskLockResult::Failed;
  }
  if (!SetLock(fd, F_RDLCK)) {
    const int error = errno;
    CloseDisk(fd);
    errno = error;
    return Conflict(error) ? DiskLockResult::Busy : DiskLockResult::Failed;
  }
  m_fd = fd;
  return DiskLockResult::Ok;
}

DiskLockResult DiskLock::MakeExclusive(const std::string& path) {
  if (m_exclusive) return DiskLockResult::Ok;
  // An exclusive lock needs a descriptor open for writing. Two open files
  // of one program exclude each other like two programs do, so the shared
  // lock goes first. In the moment between, another program may take the
  // exclusive lock: this one is then refused, and it has not written.
  const int fd = OpenDisk(path, true);
  if (fd < 0) {
    errno = -fd;
    return DiskLockResult::Failed;
  }
  if (m_fd >= 0) SetLock(m_fd, F_UNLCK);
  if (SetLock(fd, F_WRLCK)) {
    if (m_fd >= 0) CloseDisk(m_fd);
    m_fd = fd;
    m_exclusive = true;
    return DiskLockResult::Ok;
  }
  const int error = errno;
  CloseDisk(fd);
  if (m_fd >= 0 && !SetLock(m_fd, F_RDLCK)) {
    // Someone is changing the disk by now: what this program saw of it is
    // stale, and it holds nothing.
    CloseDisk(m_fd);
    m_fd = -1;
  }
  errno = error;
  return Conflict(error) ? DiskLockResult::Busy : DiskLockResult::Failed;
}

void DiskLock::Release() {
  // Closing the last descriptor of the open file drops its lock.
  if (m_fd >= 0) CloseDisk(m_fd);
  m_fd = -1;
  m_exclusive = false;
}

}  // namespace compat::disks
