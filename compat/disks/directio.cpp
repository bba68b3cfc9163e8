// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/disks/directio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

namespace compat::disks::direct {
namespace {

// The companion of a descriptor. The file's identity is kept so that a
// descriptor number reused for another file never reaches the old
// companion.
struct Companion {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  int direct = -1;  // -1: direct I/O is not available for the file
};

std::mutex g_lock;
std::vector<Companion> g_table;

int OpenCompanion(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  // The same access as the descriptor: a read-only disk stays read-only.
  return open(path, (flags & O_ACCMODE) | O_DIRECT | O_CLOEXEC | O_NOCTTY);
}

// The companion descriptor of fd, opened on first use; -1 when there is none.
int CompanionOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) return -1;
  std::lock_guard<std::mutex> hold(g_lock);
  auto it =
      std::find_if(g_table.begin(), g_table.end(), [fd](const Companion& c) { return c.fd == fd; });
  if (it != g_table.end() && (it->dev != st.st_dev || it->ino != st.st_ino)) {
    if (it->direct >= 0) close(it->direct);
    g_table.erase(it);
    it = g_table.end();
  }
  if (it == g_table.end()) {
    Companion c;
    c.fd = fd;
    c.dev = st.st_dev;
    c.ino = st.st_ino;
    c.direct = OpenCompanion(fd);
    g_table.push_back(c);
    it = g_table.end() - 1;
  }
  return it->direct;
}

// The file refused a direct transfer it had opened for: no more tries.
void GiveUp(int fd) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (auto& c : g_table)
    if (c.fd == fd && c.direct >= 0) {
      close(c.direct);
      c.direct = -1;
    }
}

template <typename Op>
Result Transfer(int fd, uint64_t len, Op op) {
  Result r;
  const int companion = CompanionOf(fd);
  if (companion < 0) return r;
  r.used = true;
  uint64_t& done = r.done;
  while (done < len) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(len - done, 0x40000000));
    const ssize_t n = op(companion, done, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EINVAL && done == 0) {
      GiveUp(fd);
      r.used = false;
      return r;
    }
    if (n <= 0) {
      if (n == 0) errno = EIO;
      r.failed = true;
      break;
    }
    done += static_cast<uint64_t>(n);
    // A short direct transfer ends on a boundary the file allows; the rest
    // goes on the same way.
    if (done % kAlign) break;
  }
  return r;
}

}  // namespace

bool Suits(const void* buf, uint64_t len, uint64_t offset) {
  return len >= kMinBytes && len % kAlign == 0 && offset % kAlign == 0 &&
         reinterpret_cast<uintptr_t>(buf) % kAlign == 0;
}

Result Read(int fd, void* buf, uint64_t len, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(buf);
  return Transfer(fd, len, [&](int companion, uint64_t done, size_t n) {
    return pread(companion, p + done, n, static_cast<off_t>(offset + done));
  });
}

Result Write(int fd, const void* buf, uint64_t len, uint64_t offset) {
  const auto* p = static_cast<const uint8_t*>(buf);
  return Transfer(fd, len, [&](int companion, uint64_t done, size_t n) {
    return pwrite(companion, p + done, n, static_cast<off_t>(offset + done));
  });
}

void Forget(int fd) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (auto it = g_table.begin(); it != g_table.end(); ++it)
    if (it->fd == fd) {
      if (it->direct >= 0) close(it->direct);
      g_table.erase(it);
      return;
    }
}

}  // namespace compat::disks::direct
