// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/volumes/settle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "compat/disks/diskdev.h"
#include "compat/volumes/devices.h"
#include "compat/volumes/loops.h"
#include "compat/volumes/parttable.h"
#include "compat/volumes/pause.h"
#include "compat/volumes/reread.h"
#include "compat/volumes/status.h"

namespace compat::volumes {
namespace {

// Where a running device manager answers, and the file it keeps while
// events wait to be handled.
constexpr const char* kManagerControl = "/run/udev/control";
constexpr const char* kManagerQueue = "/run/udev/queue";

bool Exists(const char* path) {
  struct stat st {};
  return lstat(path, &st) == 0;
}

// Polls until done() or the time is up. The number of looks is fixed in
// advance, so a wait whose pauses are replaced (tests) ends at once.
template <typename Done>
bool WaitFor(Done done, uint32_t timeoutMs, uint32_t pollMs) {
  if (pollMs == 0) pollMs = 1;
  for (uint32_t waited = 0;; waited += pollMs) {
    if (done()) return true;
    if (waited >= timeoutMs) return false;
    PauseMicroseconds(pollMs * 1000);
  }
}

// Drops what the device and its partitions cached of the image before it
// was written directly.
void DropLoopCaches(const LoopView& loop) {
  std::vector<std::string> devices{loop.device};
  for (const KernelPartition& p : KernelPartitions(loop.device)) devices.push_back(p.device);
  for (const std::string& device : devices) {
    const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) continue;
    compat::disks::DropCachedBlocks(fd);
    close(fd);
  }
}

bool Reread(const std::string& disk, const SettleLimits& limits) {
  const bool accepted = RereadPartitions(disk) == Status::Ok;
  // A refused change (a partition in use) leaves the kernel as it was: it
  // would never agree, so there is nothing to wait for.
  if (!accepted) return false;
  return WaitFor([&] { return KernelTableAgrees(disk); }, limits.kernelMs, limits.pollMs);
}

}  // namespace

bool KernelTableAgrees(const std::string& diskPath) {
  std::vector<TablePartition> table;
  if (ReadPartitionTableOf(diskPath, &table) == TableKind::Unreadable) return false;
  std::map<uint32_t, const TablePartition*> wanted;
  for (const TablePartition& t : table) wanted[t.number] = &t;
  const std::vector<KernelPartition> kernel = KernelPartitions(diskPath);
  if (kernel.size() != wanted.size()) return false;
  for (const KernelPartition& k : kernel) {
    auto it = wanted.find(k.number);
    if (it == wanted.end() || it->second->start != k.start512 * 512 ||
        it->second->length != k.size512 * 512)
      return false;
    dev_t rdev = 0;
    if (!BlockDeviceNumber(k.device, &rdev)) return false;
  }
  return true;
}

bool ShowNewTable(const std::string& path, const SettleLimits& limits) {
  dev_t rdev = 0;
  if (BlockDeviceNumber(path, &rdev)) return Reread(path, limits);
  bool shown = true;
  for (const LoopView& loop : LoopDevicesOver(path)) {
    DropLoopCaches(loop);
    if (loop.offset == 0 && loop.sizeLimit == 0 && !Reread(loop.device, limits)) shown = false;
  }
  return shown;
}

bool WaitForDeviceManager(uint32_t timeoutMs, uint32_t pollMs) {
  if (!Exists(kManagerControl)) return true;
  return WaitFor([] { return !Exists(kManagerQueue); }, timeoutMs, pollMs);
}

bool SystemShowsDisk(const std::string& path) {
  dev_t rdev = 0;
  return BlockDeviceNumber(path, &rdev) || !LoopDevicesOver(path).empty();
}

}  // namespace compat::volumes
