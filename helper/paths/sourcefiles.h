// SPDX-License-Identifier: GPL-2.0-or-later
// Copying files the helper's programs take from places they do not own
// (the log collector's sources, the installer's components): a source is
// a regular file reached without following a symbolic link (a link could
// lead anywhere on the machine) and opened without waiting on a pipe or a
// device that never answers; a copy is written whole.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace vxpaths {

// The open descriptor of source, or -1 with errno (EINVAL for anything
// but a regular file).
inline int OpenSource(const std::string& source) {
  const int fd = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  // Reads of a regular file never wait; the flag only kept the open from
  // hanging on anything else.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Writes all of data, again after an interruption; false on a failure.
inline bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace vxpaths
