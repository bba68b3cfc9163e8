// SPDX-License-Identifier: GPL-2.0-or-later
// A preloaded library (LD_PRELOAD) for the partitioning tools the tests run
// on disk images (sgdisk, sfdisk, fdisk; the wrappers the test environment
// puts first on PATH load it, cmake/Vantry.cmake). After writing a table
// these tools flush the whole machine (sync) and then wait for the kernel to
// re-read a device's partitions (sgdisk a second, sfdisk a quarter). On an image file
// neither does anything for the image: the tool has already flushed the file
// itself (fsync, which stays), and the kernel keeps no partitions of a
// regular file. Yet a suite writes tables thousands of times, and each sync
// also forces every other running test's images to disk.
//
// So sync and the sleeps return at once unless a block device is named on the
// command line: a tool pointed at a loop device keeps every wait and flush it
// makes for the kernel. Nothing the tools write changes.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace {

// Whether an argument of this process names a block device
// (/proc/self/cmdline: the arguments, each ended by a zero byte). When the
// command line cannot be read, the tool keeps its own ways.
bool NamesBlockDevice() {
  const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  static char args[65536];
  size_t have = 0;
  ssize_t got = 0;
  while (have < sizeof(args) - 1 && (got = read(fd, args + have, sizeof(args) - 1 - have)) > 0)
    have += static_cast<size_t>(got);
  close(fd);
  if (got < 0 || have == sizeof(args) - 1) return true;
  args[have] = '\0';
  for (size_t at = 0; at < have; at += strlen(args + at) + 1) {
    struct stat st {};
    if (stat(args + at, &st) == 0 && S_ISBLK(st.st_mode)) return true;
  }
  return false;
}

bool KeepsWaits() {
  static const bool keeps = NamesBlockDevice();
  return keeps;
}

template <class Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" void sync(void) {
  if (!KeepsWaits()) return;
  if (auto real = Next<void (*)()>("sync")) real();
}

extern "C" unsigned int sleep(unsigned int seconds) {
  if (!KeepsWaits()) return 0;
  auto real = Next<unsigned int (*)(unsigned int)>("sleep");
  return real ? real(seconds) : 0;
}

// The C library's own parameter names are reserved identifiers.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int usleep(useconds_t microseconds) {
  if (!KeepsWaits()) return 0;
  auto real = Next<int (*)(useconds_t)>("usleep");
  return real ? real(microseconds) : 0;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int nanosleep(const struct timespec* wait, struct timespec* left) {
  if (!KeepsWaits()) return 0;
  auto real = Next<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
  return real ? real(wait, left) : 0;
}
