// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/rootfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

bool IsBareFileName(std::string_view name) {
  if (name.empty()) return false;
  if (name.find('/') != std::string_view::npos) return false;
  if (name.find('\\') != std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
  return name != ".";
}

int OpenRootFile(const std::string& path, int flags) {
  if (path.empty() || path.find('\0') != std::string::npos) return -1;
  const size_t slash = path.rfind('/');
  std::string_view name = path;
  if (slash != std::string::npos) name.remove_prefix(slash + 1);
  if (!IsBareFileName(name)) return -1;

  // O_NONBLOCK keeps a FIFO planted at the path from stalling the engine;
  // it has no effect on regular files and is cleared below.
  const int mode = (flags & O_RDWR) ? O_RDWR : O_WRONLY;
  const int fd = ::open(
      path.c_str(),
      mode | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (flags & (O_APPEND | O_TRUNC)), 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

int OpenRootFileIn(const std::string& folder, std::string_view name, int flags) {
  if (!IsBareFileName(name)) return -1;
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path.append(name);
  return OpenRootFile(path, flags);
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
