// SPDX-License-Identifier: GPL-2.0-or-later
// File names are UTF-8 on this platform already, so each path goes to its
// POSIX call unchanged.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include "unitext/unitext.h"

static_assert(sizeof(off_t) == 8, "offsets and lengths must pass through as 64-bit numbers");
static_assert(sizeof(static_cast<struct dirent*>(nullptr)->d_ino) == 8,
              "directory entries must carry 64-bit inode numbers");

extern "C" int utf8_access(const char* path, int mode) { return ::access(path, mode); }

extern "C" int utf8_creat(const char* path, mode_t mode) {
  return utf8_open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

extern "C" int utf8_open(const char* path, int flags, ...) {
  // Whatever follows the flags is garbage unless they ask for creation.
  mode_t mode = 0;
  if (flags & O_CREAT) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<uint16_t>(va_arg(ap, unsigned int));
    va_end(ap);
  }
  return ::open(path, flags, mode);
}

extern "C" int64_t utf8_lseek64(int fd, int64_t offset, int whence) {
  return ::lseek(fd, offset, whence);
}

extern "C" ssize_t utf8_read(int fd, void* buf, size_t count) { return ::read(fd, buf, count); }

extern "C" ssize_t utf8_write(int fd, const void* data, size_t count) {
  const auto* p = static_cast<const char*>(data);
  ssize_t total = 0;
  do {
    ssize_t r = ::write(fd, p, count);
    if (r == -1 && errno == EINTR) continue;
    if (r == -1) return total ? total : -1;
    // A device that accepts nothing would make this loop spin for ever:
    // report what was written.
    if (r == 0 && count > 0) return total;
    total += r;
    p += r;
    count -= static_cast<size_t>(r);
  } while (count > 0);
  return total;
}

extern "C" int utf8_close(int fd) { return ::close(fd); }

extern "C" int utf8_unlink(const char* path) { return ::unlink(path); }

extern "C" int utf8_rename(const char* from, const char* to) { return std::rename(from, to); }

extern "C" int utf8_mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }

extern "C" int utf8_rmdir(const char* path) { return ::rmdir(path); }

extern "C" int utf8_chdir(const char* path) { return ::chdir(path); }

extern "C" char* utf8_getcwd(char* buf, size_t size) {
  // getcwd would allocate a buffer for size 0; callers never free one.
  if (size == 0) {
    errno = EINVAL;
    return nullptr;
  }
  return ::getcwd(buf, size);
}

extern "C" int utf8_remove(const char* path) { return std::remove(path); }

extern "C" int utf8_truncate64(const char* path, int64_t length) {
  return ::truncate(path, length);
}

extern "C" DIR* utf8_opendir(const char* path) { return ::opendir(path); }

extern "C" struct dirent* utf8_readdir(DIR* dir) { return ::readdir(dir); }

extern "C" void utf8_rewinddir(DIR* dir) { ::rewinddir(dir); }

extern "C" int utf8_closedir(DIR* dir) { return ::closedir(dir); }
