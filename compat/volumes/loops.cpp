// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/volumes/loops.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "compat/disks/diskprops.h"
#include "compat/volumes/devices.h"
#include "compat/volumes/hookstate.h"
#include "compat/volumes/mounts.h"
#include "compat/volumes/parttable.h"

namespace compat::volumes {
namespace {

// A missing or unreadable file gives "", the same as an empty line; callers treat both as no
// value.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

// The whole trimmed line must be a number; on failure *value keeps what it had.
bool Number(const std::string& path, uint64_t* value) {
  const std::string text = FirstLine(path);
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *value = v;
  return true;
}

// Device and inode together identify a file, so links to the image match as well. A path that no
// longer exists matches nothing.
bool SameFile(const struct stat& a, const std::string& path) {
  struct stat b {};
  return stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::vector<LoopView> LoopDevicesOver(const std::string& imagePath,
                                      const std::string& sysBlockDir) {
  std::vector<LoopView> out;
  struct stat image {};
  // Only a regular file can match, so a block device leaves with an empty list here.
  if (stat(imagePath.c_str(), &image) != 0 || !S_ISREG(image.st_mode)) return out;
  DIR* d = opendir(sysBlockDir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind("loop", 0) != 0) continue;
    std::string dir = sysBlockDir;
    dir.append("/").append(name).append("/loop");
    // The kernel names the backing file by the path it was attached by;
    // it is compared as a file, so another name of the image counts too.
    // A file deleted since carries " (deleted)" and matches nothing.
    const std::string backing = FirstLine(dir + "/backing_file");
    // A loop device with nothing attached has no backing file to read and drops out here.
    if (backing.empty() || !SameFile(image, backing)) continue;
    LoopView v;
    v.device = "/dev/" + name;
    if (!Number(dir + "/offset", &v.offset) || !Number(dir + "/sizelimit", &v.sizeLimit)) continue;
    out.push_back(v);
  }
  closedir(d);
  // Sorted as text, so "/dev/loop10" comes before "/dev/loop2"; what matters is that the order is
  // repeatable.
  std::sort(out.begin(), out.end(),
            [](const LoopView& a, const LoopView& b) { return a.device < b.device; });
  return out;
}

// A loop device over a whole file has both values zero. Anything without the loop entries, such as
// an ordinary disk, is no window.
bool IsLoopWindow(const std::string& path) {
  const std::string dir = compat::disks::SysfsDirOf(path);
  uint64_t offset = 0, sizeLimit = 0;
  if (dir.empty() || !Number(dir + "/loop/offset", &offset) ||
      !Number(dir + "/loop/sizelimit", &sizeLimit))
    return false;
  return offset != 0 || sizeLimit != 0;
}

std::vector<std::string> DevicesAtImageOffset(const std::string& imagePath, uint64_t start) {
  std::vector<std::string> found;
  for (const LoopView& loop : LoopDevicesOver(imagePath)) {
    if (loop.offset == start) found.push_back(loop.device);
    for (const KernelPartition& p : KernelPartitions(loop.device))
      if (loop.offset + p.start512 * 512 == start) found.push_back(p.device);
  }
  // Moves mounted devices to the front and keeps the order within each group, so
  // ImagePartitionDevice can simply take the first.
  std::stable_partition(found.begin(), found.end(),
                        [](const std::string& device) { return !MountPointOf(device).empty(); });
  return found;
}

std::string ImagePartitionDevice(const std::string& imagePath, uint32_t number) {
  // An installed hook answers before any real loop device, provided the number matches and both
  // paths lead to the same file.
  const auto* shown = detail::MountedImagePartition();
  struct stat a {
  }, b{};
  if (shown && shown->number == number && stat(shown->image.c_str(), &a) == 0 &&
      stat(imagePath.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
    return shown->device;
  // Most images have no loop device over them: then the table is not read.
  if (number == 0 || LoopDevicesOver(imagePath).empty()) return {};
  std::vector<TablePartition> table;
  ReadPartitionTableOf(imagePath, &table);
  // The number leads to a start offset through the table, and the offset leads to the devices. The
  // first entry with the number decides; if no device begins there, the answer is "".
  for (const TablePartition& t : table) {
    if (t.number != number) continue;
    const std::vector<std::string> devices = DevicesAtImageOffset(imagePath, t.start);
    return devices.empty() ? std::string() : devices.front();
  }
  return {};
}

}  // namespace compat::volumes
