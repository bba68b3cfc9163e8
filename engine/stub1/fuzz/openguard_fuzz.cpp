// SPDX-License-Identifier: GPL-2.0-or-later
// The open guard of the fuzz targets (openguard_fuzz.h). The program's
// own definitions of open and open64 come before the C library's (and
// before the sanitizer's weak ones); an open let through goes to the
// kernel directly.
#include "engine/stub1/fuzz/openguard_fuzz.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace {

std::string g_guardFolder;
bool g_guardOn = false;

bool GuardRefuses(const char* path) {
  if (!g_guardOn || path == nullptr) return false;
  return std::strncmp(path, g_guardFolder.c_str(), g_guardFolder.size()) != 0 ||
         std::strstr(path, "/..") != nullptr;
}

int GuardedOpen(const char* path, int flags, va_list ap) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
    mode = static_cast<mode_t>(va_arg(ap, unsigned int));
  if (GuardRefuses(path)) {
    errno = ENOENT;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

}  // namespace

namespace openguard {

void Confine(const std::string& folder) {
  g_guardFolder = folder;
  g_guardOn = true;
}

void Release() { g_guardOn = false; }

}  // namespace openguard

// With large-file names, a call of `open` is one of open64: each symbol
// has a definition of its own here.
extern "C" int FuzzOpen(const char* path, int flags, ...) __asm__("open");
extern "C" int FuzzOpen64(const char* path, int flags, ...) __asm__("open64");

extern "C" int FuzzOpen(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int fd = GuardedOpen(path, flags, ap);
  va_end(ap);
  return fd;
}

extern "C" int FuzzOpen64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int fd = GuardedOpen(path, flags, ap);
  va_end(ap);
  return fd;
}
