// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/volumes/claims.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include "compat/volumes/devices.h"
#include "compat/volumes/loops.h"

namespace compat::volumes {
namespace {

// Claimed devices by their canonical path, with the descriptor that holds
// each claim.
std::map<std::string, int>& Claims() {
  // Built on first use and kept for the process's life, so claiming, unclaiming and the query all
  // see one map.
  static std::map<std::string, int> claims;
  return claims;
}

// Resolving links gives two names of one device the same key. A path that does not resolve is used
// as it stands.
std::string Canonical(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return path;
  std::string s = r;
  free(r);
  return s;
}

bool Flock(int fd, int op) {
  while (flock(fd, op) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

Status ClaimDevice(const std::string& path) {
  const std::string key = Canonical(path);
  // A repeated claim must stop here: a second open would run into the first one's exclusive hold
  // or lock. Claims are not counted, so one UnclaimDevice ends them all.
  if (Claims().count(key)) return Status::Ok;
  struct stat st {};
  if (stat(key.c_str(), &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) {
    errno = ENODEV;
    return Status::Failed;
  }
  // A loop device over one partition's bytes is claimed as a partition.
  const bool partition = S_ISBLK(st.st_mode) && (IsPartitionDevice(key) || IsLoopWindow(key));
  // An image file or whole disk opens without O_EXCL and relies on the flock below; a partition
  // relies on O_EXCL alone and gets EBUSY when held.
  const int fd = open(key.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (partition ? O_EXCL : 0));
  if (fd < 0) return errno == EBUSY ? Status::Exclusive : Status::Failed;
  if (!partition && !Flock(fd, LOCK_EX | LOCK_NB)) {
    // close may overwrite errno, which the result and the caller still need.
    const int error = errno;
    close(fd);
    errno = error;
    return error == EWOULDBLOCK ? Status::Exclusive : Status::Failed;
  }
  Claims()[key] = fd;
  return Status::Ok;
}

Status UnclaimDevice(const std::string& path) {
  auto it = Claims().find(Canonical(path));
  if (it == Claims().end()) return Status::Ok;
  // Closing the descriptor ends either kind of claim.
  close(it->second);
  Claims().erase(it);
  return Status::Ok;
}

bool IsDeviceClaimed(const std::string& path) { return Claims().count(Canonical(path)) != 0; }

bool LockDescriptorExclusive(int fd) {
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  if (Flock(fd, LOCK_EX | LOCK_NB)) return true;
  // A refused conversion has already dropped the shared lock.
  const int error = errno;
  Flock(fd, LOCK_SH | LOCK_NB);
  errno = error;
  return false;
}

bool UnlockDescriptor(int fd) { return fd >= 0 && Flock(fd, LOCK_UN); }

}  // namespace compat::volumes
