// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/scsi/sgdrives.h"

#include "compat/disks/disklist.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace compat::scsi {
namespace {

// "sg" followed by decimal digits only.
bool ParseNodeName(const char* name, uint32_t* number) {
  if (std::strncmp(name, "sg", 2) != 0 || !name[2]) return false;
  uint64_t v = 0;
  for (const char* p = name + 2; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > UINT32_MAX) return false;
  }
  *number = static_cast<uint32_t>(v);
  return true;
}

// The decimal number at the start of a small sysfs file, or -1.
int ReadTypeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[16] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return -1;
  if (text[0] < '0' || text[0] > '9') return -1;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (v < 0 || v > 255 || (*end && *end != '\n')) return -1;
  return static_cast<int>(v);
}

}  // namespace

size_t ListGenericNodes(const std::string& sysRoot, uint8_t type, uint32_t* numbers,
                        size_t capacity) {
  const std::string classDir = sysRoot + "/class/scsi_generic";
  DIR* dir = ::opendir(classDir.c_str());
  if (!dir) return 0;
  // Collected unsorted into the caller's room; anything beyond it is only
  // counted, so the smallest numbers must be kept when the room is short.
  size_t found = 0;
  while (const dirent* e = ::readdir(dir)) {
    uint32_t n = 0;
    if (!ParseNodeName(e->d_name, &n)) continue;
    if (ReadTypeFile(classDir + "/" + e->d_name + "/device/type") != type) continue;
    if (found < capacity) {
      numbers[found] = n;
    } else if (capacity) {
      uint32_t* largest = std::max_element(numbers, numbers + capacity);
      if (n < *largest) *largest = n;
    }
    ++found;
  }
  ::closedir(dir);
  std::sort(numbers, numbers + std::min(found, capacity));
  return found;
}

std::string OpticalDrivePath(const std::string& sysRoot, const std::string& devRoot,
                             uint32_t index) {
  // The engine probes 41 numbers; no machine has more optical drives.
  constexpr size_t kRoom = 64;
  uint32_t numbers[kRoom];
  const size_t count = ListGenericNodes(sysRoot, kTypeOptical, numbers, kRoom);
  if (index >= std::min(count, kRoom)) return {};
  return devRoot + "/sg" + std::to_string(numbers[index]);
}

int OpenOpticalDrive(uint32_t index, int* fd) {
  *fd = -1;
  // An explicit disk table (tests, demos) holds no optical drive: the
  // machine's own drives stay out of reach, as its disks do.
  if (std::getenv(compat::disks::kDisksEnv)) return ENOENT;
  const std::string path = OpticalDrivePath("/sys", "/dev", index);
  if (path.empty()) return ENOENT;
  // Read-write, as commands that send data need it; non-blocking so that
  // the open never waits for a tray. SG_IO itself always waits.
  const int d = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (d < 0) return errno;
  struct stat st {};
  if (::fstat(d, &st) != 0 || !S_ISCHR(st.st_mode)) {
    ::close(d);
    return ENOENT;
  }
  *fd = d;
  return 0;
}

}  // namespace compat::scsi
