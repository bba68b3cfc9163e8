// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/volumes/fsctl.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "compat/volumes/hookstate.h"

namespace compat::volumes {
namespace {

// Also compares with the first process's root, which differs when this process runs in a container
// or chroot. A root that cannot be examined counts as no match.
bool SameFileSystemAsRoot(dev_t dev) {
  for (const char* root : {"/", "/proc/1/root/"}) {
    struct stat st {};
    if (stat(root, &st) == 0 && st.st_dev == dev) return true;
  }
  return false;
}

int FreezeOrThaw(const char* path, bool freeze) {
  // O_NONBLOCK keeps the open from hanging on a path such as a FIFO.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  int rc = fstat(fd, &st);
  // Tested on the open descriptor, so the file checked is the one the ioctl acts on. Only freezing
  // is barred; a thaw goes through on the root too.
  if (rc == 0 && freeze && SameFileSystemAsRoot(st.st_dev)) {
    errno = EPERM;
    rc = -1;
  }
  if (rc == 0) rc = ioctl(fd, freeze ? FIFREEZE : FITHAW, 0);
  const int error = errno;
  close(fd);
  errno = error;
  return rc == 0 ? 0 : -1;
}

}  // namespace

bool IsOnMachineRootFileSystem(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && SameFileSystemAsRoot(st.st_dev);
}

int fsctl(const char* path, unsigned long request, void* data, unsigned int) {
  // The hook comes first and gets even a null path or an unknown request.
  if (const auto* hook = detail::FsctlHook()) return (*hook)(path, request, data);
  if (!path) {
    errno = EFAULT;
    return -1;
  }
  switch (request) {
    case kFsctlResize:
    case kFsctlResizeProgress:
      errno = ENOTSUP;
      return -1;
    case kFsctlFreeze:
      return FreezeOrThaw(path, true);
    case kFsctlThaw:
      return FreezeOrThaw(path, false);
    default:
      errno = EINVAL;
      return -1;
  }
}

}  // namespace compat::volumes
