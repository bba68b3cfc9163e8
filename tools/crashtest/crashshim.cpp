// SPDX-License-Identifier: GPL-2.0-or-later
// A preloaded library (LD_PRELOAD) that stands for a machine losing power
// or a disk going bad under a running program: it counts the program's
// writes to one disk image and, at the N-th, kills the program right after
// the write, or fails that write (once, or that one and every later write
// and flush) with EIO or ENOSPC, or stops it there (SIGSTOP: a test looks
// at the disk mid-way, then lets it go on with SIGCONT). It counts the
// program's flushes of the image too (fsync, fdatasync, sync_file_range,
// syncfs, and BLKFLSBUF on a block device), apart from its writes, and can
// fail the N-th with EIO: once, the writes before it kept; or with the
// writes since the last flush that succeeded lost, as Linux loses them when
// a flush fails (it marks the dirty pages clean, and they go when the page
// cache lets them go; a later flush that succeeds says nothing of them).
// For that the shim keeps the old bytes of every range written since the
// last good flush, and puts them back when the flush fails. Only the named
// file is touched; every other descriptor passes straight through.
//
//   VX_CRASH_FILE   the image (matched by device and inode, so any path
//                   or descriptor to it counts)
//   VX_CRASH_MODE   count | kill | stop | eio | eio-forever | enospc | enospc-forever
//                   (at writes), flush-count | flush-eio | flush-lost (at
//                   flushes: flush N fails once, then with the writes since
//                   the last good flush lost; later flushes succeed)
//   VX_CRASH_AT     N, 1-based (not used by count and flush-count)
//   VX_CRASH_BY_NAME 1: the image is whatever file bears VX_CRASH_FILE's
//                   (absolute) name when it is written, for a program
//                   that deletes and makes its file anew; prefix: every
//                   file whose name begins with it, for an operation that
//                   writes a set of files named after one (an image, the
//                   files beside it, its temporary names)
//   VX_CRASH_REPORT a file that receives the number of writes counted,
//                   rewritten after every write (so it holds the count even
//                   when the program is killed); in the flush modes the
//                   number of flushes, rewritten at every flush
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
#include <linux/fs.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <vector>

namespace {

enum class Mode { Off, Count, Kill, Stop, FailOnce, FailForever, FlushCount, FlushFail, FlushLost };

bool IsFlushMode(Mode mode) {
  return mode == Mode::FlushCount || mode == Mode::FlushFail || mode == Mode::FlushLost;
}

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
  char journalDir[4096] = {};
};

Config g_config;
std::atomic<unsigned long> g_writes{0};
std::atomic<unsigned long> g_flushes{0};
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
  if (!IsFlushMode(g_config.mode)) Report(*n);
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

// The old bytes of the ranges written since the last flush of their file
// that succeeded, in the order written (flush-lost). The bytes lie in an
// unlinked file beside the image, so that a large move need not fit in
// memory; only the shim's raw system calls touch it.
struct Saved {
  dev_t dev;
  ino_t ino;
  off_t offset;
  size_t len;
  off_t at;  // where the bytes lie in the journal
};

pthread_mutex_t g_journalLock = PTHREAD_MUTEX_INITIALIZER;
std::vector<Saved>* g_saved = nullptr;
int g_journal = -1;
off_t g_journalEnd = 0;

[[noreturn]] void Fatal(const char* what) {
  syscall(SYS_write, 2, what, strlen(what));
  abort();
}

int OpenJournal() {
  int fd = static_cast<int>(
      syscall(SYS_openat, AT_FDCWD, g_config.journalDir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd >= 0) return fd;
  char name[4200];
  std::snprintf(name, sizeof name, "%s/.vx-flush-journal-%d", g_config.journalDir,
                static_cast<int>(getpid()));
  fd = static_cast<int>(
      syscall(SYS_openat, AT_FDCWD, name, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
  if (fd >= 0) syscall(SYS_unlinkat, AT_FDCWD, name, 0);
  return fd;
}

// A descriptor of its own on the file behind fd: buffered whatever fd's
// flags are (one opened for direct transfers takes only aligned ones), and
// readable even when fd is not.
int Reopen(int fd, int flags) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, link, flags | O_CLOEXEC));
}

bool SameFile(const Saved& saved, const struct stat& st) {
  return saved.dev == st.st_dev && saved.ino == st.st_ino;
}

constexpr size_t kChunk = 1 << 20;

// Before a write of len bytes at offset (-1: the descriptor's position):
// keeps the bytes it will replace, read through a descriptor of our own.
void Save(int fd, off_t offset, size_t len) {
  if (len == 0) return;
  if (offset < 0) offset = lseek(fd, 0, SEEK_CUR);
  struct stat st {};
  if (offset < 0 || fstat(fd, &st) != 0) Fatal("crashshim: cannot place a write to keep\n");
  pthread_mutex_lock(&g_journalLock);
  if (!g_saved) g_saved = new std::vector<Saved>;
  if (g_journal < 0 && (g_journal = OpenJournal()) < 0)
    Fatal("crashshim: cannot make the journal of unflushed writes\n");
  const int in = Reopen(fd, O_RDONLY);
  if (in < 0) Fatal("crashshim: cannot read the bytes a write replaces\n");
  static char buf[kChunk];
  const Saved saved{st.st_dev, st.st_ino, offset, len, g_journalEnd};
  for (size_t done = 0; done < len;) {
    const size_t want = len - done < kChunk ? len - done : kChunk;
    ssize_t got = pread(in, buf, want, offset + static_cast<off_t>(done));
    if (got < 0) Fatal("crashshim: cannot read the bytes a write replaces\n");
    // Past the file's end the write adds bytes: they were zero before.
    if (static_cast<size_t>(got) < want) memset(buf + got, 0, want - static_cast<size_t>(got));
    if (syscall(SYS_pwrite64, g_journal, buf, want, g_journalEnd) != static_cast<ssize_t>(want))
      Fatal("crashshim: cannot write the journal of unflushed writes\n");
    g_journalEnd += static_cast<off_t>(want);
    done += want;
  }
  syscall(SYS_close, in);
  g_saved->push_back(saved);
  pthread_mutex_unlock(&g_journalLock);
}

// Drops what is kept for fd's file (its flush succeeded); the journal
// starts again when nothing is kept.
void Forget(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return;
  pthread_mutex_lock(&g_journalLock);
  if (g_saved) {
    std::vector<Saved>& saved = *g_saved;
    size_t keep = 0;
    for (const Saved& s : saved)
      if (!SameFile(s, st)) saved[keep++] = s;
    saved.resize(keep);
    if (saved.empty() && g_journal >= 0) {
      syscall(SYS_ftruncate, g_journal, 0);
      g_journalEnd = 0;
    }
  }
  pthread_mutex_unlock(&g_journalLock);
}

// The flush of fd's file failed: its writes since the last good flush are
// lost. The old bytes go back, the last write first, so that a range
// written twice gets the bytes from before the first write.
void PutBack(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) Fatal("crashshim: cannot name the file whose writes are lost\n");
  pthread_mutex_lock(&g_journalLock);
  if (g_saved && !g_saved->empty()) {
    const int out = Reopen(fd, O_WRONLY);
    if (out < 0) Fatal("crashshim: cannot put back the bytes of lost writes\n");
    static char buf[kChunk];
    const std::vector<Saved>& saved = *g_saved;
    for (size_t i = saved.size(); i-- > 0;) {
      if (!SameFile(saved[i], st)) continue;
      for (size_t done = 0; done < saved[i].len;) {
        const size_t left = saved[i].len - done;
        const size_t want = left < kChunk ? left : kChunk;
        const off_t from = saved[i].at + static_cast<off_t>(done);
        const off_t to = saved[i].offset + static_cast<off_t>(done);
        if (syscall(SYS_pread64, g_journal, buf, want, from) != static_cast<ssize_t>(want) ||
            syscall(SYS_pwrite64, out, buf, want, to) != static_cast<ssize_t>(want))
          Fatal("crashshim: cannot put back the bytes of lost writes\n");
        done += want;
      }
    }
    syscall(SYS_fdatasync, out);
    syscall(SYS_close, out);
  }
  pthread_mutex_unlock(&g_journalLock);
  Forget(fd);
}

// Whether the writes to the image are still kept for a flush that fails.
bool Journaling() { return g_config.mode == Mode::FlushLost && g_flushes.load() < g_config.at; }

template <class Call>
ssize_t Guard(int fd, off_t offset, size_t len, Call call) {
  if (!IsTarget(fd)) return call();
  unsigned long n = 0;
  if (FailsNow(&n)) return -1;
  if (Journaling()) Save(fd, offset, len);
  const ssize_t r = call();
  if (r >= 0) AfterWrite(n);
  return r;
}

size_t Total(const struct iovec* iov, int count) {
  size_t len = 0;
  for (int i = 0; i < count; ++i) len += iov[i].iov_len;
  return len;
}

// A flush of the image: failed for good after a write failed for good; in
// the flush modes counted, and the N-th fails (its file's unflushed writes
// undone first in flush-lost).
template <class Call>
int GuardFlush(int fd, Call flush) {
  if (!IsTarget(fd)) return flush();
  if (g_failing) {
    errno = g_config.error;
    return -1;
  }
  if (!IsFlushMode(g_config.mode)) return flush();
  const unsigned long n = ++g_flushes;
  Report(n);
  if (n == g_config.at && g_config.mode != Mode::FlushCount) {
    if (g_config.mode == Mode::FlushLost) PutBack(fd);
    errno = EIO;
    return -1;
  }
  const int r = flush();
  if (r == 0 && g_config.mode == Mode::FlushLost && n < g_config.at) Forget(fd);
  return r;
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
  // The journal of unflushed writes lies beside the image.
  std::snprintf(g_config.journalDir, sizeof g_config.journalDir, "%s", file);
  if (char* slash = strrchr(g_config.journalDir, '/'))
    *(slash == g_config.journalDir ? slash + 1 : slash) = '\0';
  else
    std::snprintf(g_config.journalDir, sizeof g_config.journalDir, ".");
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
  else if (strcmp(mode, "flush-count") == 0)
    g_config.mode = Mode::FlushCount;
  else if (strcmp(mode, "flush-eio") == 0)
    g_config.mode = Mode::FlushFail;
  else if (strcmp(mode, "flush-lost") == 0)
    g_config.mode = Mode::FlushLost;
}

}  // namespace

// The interposers keep the usual parameter names rather than the C
// library's reserved ones.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

ssize_t pwrite(int fd, const void* buf, size_t len, off_t off) {
  static PwriteFn next = Next<PwriteFn>("pwrite");
  return Guard(fd, off, len, [&] { return next(fd, buf, len, off); });
}

ssize_t pwrite64(int fd, const void* buf, size_t len, off_t off) {
  static PwriteFn next = Next<PwriteFn>("pwrite64");
  return Guard(fd, off, len, [&] { return next(fd, buf, len, off); });
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t off) {
  static PwritevFn next = Next<PwritevFn>("pwritev");
  return Guard(fd, off, Total(iov, count), [&] { return next(fd, iov, count, off); });
}

ssize_t pwritev64(int fd, const struct iovec* iov, int count, off_t off) {
  static PwritevFn next = Next<PwritevFn>("pwritev64");
  return Guard(fd, off, Total(iov, count), [&] { return next(fd, iov, count, off); });
}

ssize_t write(int fd, const void* buf, size_t len) {
  static WriteFn next = Next<WriteFn>("write");
  return Guard(fd, -1, len, [&] { return next(fd, buf, len); });
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  static WritevFn next = Next<WritevFn>("writev");
  return Guard(fd, -1, Total(iov, count), [&] { return next(fd, iov, count); });
}

int fsync(int fd) {
  static SyncFn next = Next<SyncFn>("fsync");
  return GuardFlush(fd, [&] { return next(fd); });
}

int fdatasync(int fd) {
  static SyncFn next = Next<SyncFn>("fdatasync");
  return GuardFlush(fd, [&] { return next(fd); });
}

// The flushes below count only in the flush modes: the write modes leave
// them as they always were.
int syncfs(int fd) {
  static SyncFn next = Next<SyncFn>("syncfs");
  if (!IsFlushMode(g_config.mode)) return next(fd);
  return GuardFlush(fd, [&] { return next(fd); });
}

int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
  using RangeFn = int (*)(int, off64_t, off64_t, unsigned int);
  static RangeFn next = Next<RangeFn>("sync_file_range");
  if (!IsFlushMode(g_config.mode)) return next(fd, offset, nbytes, flags);
  return GuardFlush(fd, [&] { return next(fd, offset, nbytes, flags); });
}

// A block device's buffers written out and dropped (BLKFLSBUF) is a flush
// of it; every other request passes straight through.
int ioctl(int fd, unsigned long request, ...) {
  using IoctlFn = int (*)(int, unsigned long, void*);
  static IoctlFn next = Next<IoctlFn>("ioctl");
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (request != BLKFLSBUF || !IsFlushMode(g_config.mode)) return next(fd, request, arg);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return next(fd, request, arg);
  return GuardFlush(fd, [&] { return next(fd, request, arg); });
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
