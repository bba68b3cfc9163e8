// SPDX-License-Identifier: GPL-2.0-or-later
#include "syscall_spy.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

namespace unitext_test {
// Holds the shared spy state and the two system call wrappers that consult it. A watched write is
// recorded first, then failed, refused or shortened as configured; what remains goes to the kernel
// through syscall(), since calling write() here would recurse. The counts in `asked` double as the
// call number, so that list must be emptied before calls are numbered from 1 again.
WriteSpy write_spy;
OpenSpy open_spy;
}  // namespace unitext_test

using unitext_test::open_spy;
using unitext_test::write_spy;

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  if (write_spy.armed && fd == write_spy.fd) {
    write_spy.asked.push_back(count);
    if (write_spy.fail_call == static_cast<int>(write_spy.asked.size())) {
      errno = EIO;
      return -1;
    }
    const int call = static_cast<int>(write_spy.asked.size());
    if (write_spy.eintr_call == call) {
      errno = EINTR;
      return -1;
    }
    if (write_spy.zero_from && call >= write_spy.zero_from) return 0;
    // The recorded count stays the full request: with `per_call` 3, a request for 10 is logged as
    // 10 and passed on as 3.
    if (write_spy.per_call && count > write_spy.per_call) count = write_spy.per_call;
  }
  return syscall(SYS_write, fd, buf, count);
}

extern "C" int open64(const char* path, int flags, ...) {
  unsigned mode = 0;
  // The kernel reads a mode only for these flags; while armed, the only
  // caller is utf8_open, which always passes one.
  if (open_spy.armed || (flags & (O_CREAT | __O_TMPFILE))) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, unsigned);
    va_end(ap);
  }
  if (open_spy.armed) {
    open_spy.flags = flags;
    open_spy.mode = mode;
    ++open_spy.calls;
  }
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags | O_LARGEFILE, mode));
}
