// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/volumes/devices.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "compat/disks/diskprops.h"

namespace compat::volumes {
namespace {

// Accepts a decimal number that fills the first line: "2048" passes, while "2048x", an empty line
// or an overflow fails and leaves *value alone.
bool ReadNumber(const std::string& path, uint64_t* value) {
  std::ifstream in(path);
  std::string text;
  if (!in || !std::getline(in, text) || text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || (*end != '\0' && *end != '\n')) return false;
  *value = v;
  return true;
}

}  // namespace

// stat follows links, so a link to a block device counts as that device. On failure *rdev is
// untouched.
bool BlockDeviceNumber(const std::string& path, dev_t* rdev) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  *rdev = st.st_rdev;
  return true;
}

// Sysfs gives a "partition" file to partitions only, so reading a number from it is the test.
bool IsPartitionDevice(const std::string& path) {
  const std::string dir = compat::disks::SysfsDirOf(path);
  uint64_t number = 0;
  return !dir.empty() && ReadNumber(dir + "/partition", &number);
}

std::vector<KernelPartition> KernelPartitions(const std::string& diskPath) {
  std::vector<KernelPartition> out;
  const std::string dir = compat::disks::SysfsDirOf(diskPath);
  if (dir.empty()) return out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    KernelPartition p;
    uint64_t number = 0;
    const std::string sub = dir + "/" + name;
    // A disk's sysfs folder also holds entries such as "queue", which have no partition number and
    // drop out here. The upper bound keeps the cast to 32 bits exact.
    if (!ReadNumber(sub + "/partition", &number) || number == 0 || number > UINT32_MAX) continue;
    if (!ReadNumber(sub + "/start", &p.start512) || !ReadNumber(sub + "/size", &p.size512))
      continue;
    p.number = static_cast<uint32_t>(number);
    p.device = "/dev/" + name;
    out.push_back(p);
  }
  closedir(d);
  // readdir promises no order, so the order by number is made here.
  std::sort(out.begin(), out.end(),
            [](const KernelPartition& a, const KernelPartition& b) { return a.number < b.number; });
  return out;
}

bool IsBlockDeviceName(const std::string& name) {
  // The name is joined to "/dev/", so a slash, "." or ".." must be refused before the lookup or it
  // could point outside a direct entry of that folder.
  if (name.empty() || name.size() > kMaxDeviceName || name.find('/') != std::string::npos ||
      name == "." || name == "..")
    return false;
  dev_t rdev = 0;
  return BlockDeviceNumber("/dev/" + name, &rdev);
}

}  // namespace compat::volumes
