// SPDX-License-Identifier: GPL-2.0-or-later
// Keeps two programs of ours from working on one disk at once. A program
// holds a lock on every disk it looked at for as long as it works from
// what it saw there: shared while it only reads the disk, exclusive from
// its first write on. So a disk changes only while no other program holds
// a view of it that the change would make stale, and no program plans on a
// disk that another one is changing.
//
// The lock is an open-file-description lock (fcntl F_OFD_SETLK) on the
// disk's own file, the image file or the device node. Unlike flock it
// never meets the claims that the system's device manager honours
// (compat/volumes/claims.h), which the engine takes and gives back between
// the steps of one operation; unlike a per-process lock it is not dropped
// when the program closes another descriptor of the same disk.
#pragma once
#include <string>

namespace compat::disks {

enum class DiskLockResult {
  Ok,
  Busy,    // another program holds a lock that excludes this one
  Failed,  // the disk cannot be opened for the lock (errno tells why)
};

class DiskLock {
 public:
  DiskLock() = default;
  ~DiskLock() { Release(); }
  DiskLock(const DiskLock&) = delete;
  DiskLock& operator=(const DiskLock&) = delete;

  // Takes the shared lock on the disk at path, without waiting.
  DiskLockResult Share(const std::string& path);

  // Makes the lock exclusive (takes it, when none is held yet), without
  // waiting. Busy while another program holds any lock on the disk; the
  // shared lock is then kept, unless a program that took the exclusive
  // one in the meantime stands in the way.
  DiskLockResult MakeExclusive(const std::string& path);

  bool held() const { return m_fd >= 0; }
  bool exclusive() const { return m_exclusive; }

  void Release();

 private:
  int m_fd = -1;
  bool m_exclusive = false;
};

}  // namespace compat::disks
