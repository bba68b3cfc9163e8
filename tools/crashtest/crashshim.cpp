// SPDX-License-Identifier: GPL-2.0-or-later
// A preloaded library (LD_PRELOAD) that stands for a machine losing power
// or a disk going bad under a running program: it counts the program's
// writes to one disk image and, at the N-th, kills the program right after
// the write, or fails that write (once, or that one and every later write
// and flush) with EIO or ENOSPC, or stops it there (SIGSTOP: a test looks
// at the disk mid-way, then lets it go on with SIGCONT). Only the named
// file is touched; every
// other descriptor passes straight through.
//
//   VX_CRASH_FILE   the image (matched by device and inode, so any path
//                   or descriptor to it counts)
//   VX_CRASH_MODE   count | kill | stop | eio | eio-forever | enospc | enospc-forever
//   VX_CRASH_AT     N, 1-based (not used by count)
//   VX_CRASH_BY_NAME 1: the image is whatever file bears VX_CRASH_FILE's
//                   (absolute) name when it is written, for a program
//                   that deletes and makes its file anew; prefix: every
//                   file whose name begins with it, for an operation that
//                   writes a set of files named after one (an image, the
//                   files beside it, its temporary names)
//   VX_CRASH_REPORT a file that receives the number of writes counted,
//                   rewritten after every write (so it holds the count even
//                   when the program is killed)
//
// Children of the program do not inherit the shim: a checker the program
// runs is not the program under test.
//
// Both pwrite and pwrite64 are wrapped, so the 64-bit file-offset
// redirection of the headers must not fold them into one name here.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {

enum class Mode { Off, Count, Kill, Stop, FailOnce, FailForever };

struct Config {
  Mode mode = Mode::Off;
  int error = EIO;
  unsigned long at = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  bool byName = false;
  bool byPrefix = false;
  char path[4096] = {};
  char report[4096] = {};
};

Config g_config;
std::atomic<unsigned long> g_writes{0};
std::atomic<bool> g_failing{false};

using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using PwritevFn = ssize_t (*)(int, const struct iovec*, int, off_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using WritevFn = ssize_t (*)(int, const struct iovec*, int);
using SyncFn = int (*)(int);

template <class Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool IsTarget(int fd) {
  if (g_config.mode == Mode::Off || fd < 0) return false;
  if (g_config.byName) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    if (g_config.byPrefix) return strncmp(target, g_config.path, strlen(g_config.path)) == 0;
    return strcmp(target, g_config.path) == 0;
  }
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_dev == g_config.dev && st.st_ino == g_config.ino;
}

void Report(unsigned long n) {
  if (!g_config.report[0]) return;
  // Raw system calls: no allocation, no stdio, nothing this shim wraps.
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, g_config.report,
                                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd < 0) return;
  char text[32];
  const int len = std::snprintf(text, sizeof text, "%lu\n", n);
  if (len > 0) syscall(SYS_write, fd, text, static_cast<size_t>(len));
  syscall(SYS_close, fd);
}

// Before a write to the image: whether it must fail instead (errno set).
bool FailsNow(unsigned long* n) {
  *n = ++g_writes;
  Report(*n);
  if (g_failing) {
    errno = g_config.error;
    return true;
  }
  if (*n != g_config.at) return false;
  if (g_config.mode == Mode::FailOnce || g_config.mode == Mode::FailForever) {
    if (g_config.mode == Mode::FailForever) g_failing = true;
    errno = g_config.error;
    return true;
  }
  return false;
}

// After a write to the image went through.
void AfterWrite(unsigned long n) {
  if (g_config.mode == Mode::Stop && n == g_config.at) syscall(SYS_kill, getpid(), SIGSTOP);
  if (g_config.mode == Mode::Kill && n == g_config.at) {
    syscall(SYS_kill, getpid(), SIGKILL);
    for (;;) pause();
  }
}

template <class Call>
ssize_t Guard(int fd, Call call) {
  if (!IsTarget(fd)) return call();
  unsigned long n = 0;
  if (FailsNow(&n)) return -1;
  const ssize_t r = call();
  if (r >= 0) AfterWrite(n);
  return r;
}

int GuardSync(int fd, SyncFn fn) {
  if (IsTarget(fd) && g_failing) {
    errno = g_config.error;
    return -1;
  }
  return fn(fd);
}

__attribute__((constructor)) void Setup() {
  const char* file = getenv("VX_CRASH_FILE");
  const char* mode = getenv("VX_CRASH_MODE");
  const char* at = getenv("VX_CRASH_AT");
  const char* report = getenv("VX_CRASH_REPORT");
  // Children run without the shim.
  unsetenv("LD_PRELOAD");
  const char* byName = getenv("VX_CRASH_BY_NAME");
  if (!file || !mode) return;
  g_config.byPrefix = byName && strcmp(byName, "prefix") == 0;
  g_config.byName = byName && (strcmp(byName, "1") == 0 || g_config.byPrefix);
  if (g_config.byName) {
    std::snprintf(g_config.path, sizeof g_config.path, "%s", file);
  } else {
    struct stat st {};
    if (stat(file, &st) != 0) return;
    g_config.dev = st.st_dev;
    g_config.ino = st.st_ino;
  }
  g_config.at = at ? strtoul(at, nullptr, 10) : 0;
  if (report) std::snprintf(g_config.report, sizeof g_config.report, "%s", report);
  if (strcmp(mode, "count") == 0)
    g_config.mode = Mode::Count;
  else if (strcmp(mode, "kill") == 0)
    g_config.mode = Mode::Kill;
  else if (strcmp(mode, "stop") == 0)
    g_config.mode = Mode::Stop;
  else if (strcmp(mode, "eio") == 0)
    g_config.mode = Mode::FailOnce;
  else if (strcmp(mode, "eio-forever") == 0)
    g_config.mode = Mode::FailForever;
  else if (strcmp(mode, "enospc") == 0)
    g_config.mode = Mode::FailOnce, g_config.error = ENOSPC;
  else if (strcmp(mode, "enospc-forever") == 0)
    g_config.mode = Mode::FailForever, g_config.error = ENOSPC;
}

}  // namespace

// The interposers keep the usual parameter names rather than the C
// library's reserved ones.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

ssize_t pwrite(int fd, const void* buf, size_t len, off_t off) {
  static PwriteFn next = Next<PwriteFn>("pwrite");
  return Guard(fd, [&] { return next(fd, buf, len, off); });
}

ssize_t pwrite64(int fd, const void* buf, size_t len, off_t off) {
  static PwriteFn next = Next<PwriteFn>("pwrite64");
  return Guard(fd, [&] { return next(fd, buf, len, off); });
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t off) {
  static PwritevFn next = Next<PwritevFn>("pwritev");
  return Guard(fd, [&] { return next(fd, iov, count, off); });
}

ssize_t pwritev64(int fd, const struct iovec* iov, int count, off_t off) {
  static PwritevFn next = Next<PwritevFn>("pwritev64");
  return Guard(fd, [&] { return next(fd, iov, count, off); });
}

ssize_t write(int fd, const void* buf, size_t len) {
  static WriteFn next = Next<WriteFn>("write");
  return Guard(fd, [&] { return next(fd, buf, len); });
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  static WritevFn next = Next<WritevFn>("writev");
  return Guard(fd, [&] { return next(fd, iov, count); });
}

int fsync(int fd) {
  static SyncFn next = Next<SyncFn>("fsync");
  return GuardSync(fd, next);
}

int fdatasync(int fd) {
  static SyncFn next = Next<SyncFn>("fdatasync");
  return GuardSync(fd, next);
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
