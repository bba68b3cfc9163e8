// SPDX-License-Identifier: GPL-2.0-or-later
// Watches the disks on a thread of its own and calls back when a disk
// appears, goes or changes its description. Where udev runs, its monitor
// reports every block device event; otherwise the watcher reads the list
// of partitions (/proc/partitions) and the disks' sizes (/sys/block) at
// every poll. When the disks are named (the disk table's VANTRYX_DISKS),
// only they are watched: image files through their folders (inotify) and
// by their identity, size and time of change, devices by their size and
// pending detach. Every change found calls onChange once; a burst of events
// calls it several times, and the caller merges them (a rescan moved
// back).
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vxdiskwatch {

struct DiskWatchOptions {
  // Image files or block devices that stand for the disks (the disk
  // table's VANTRYX_DISKS); empty: the machine's own disks only.
  std::vector<std::string> images;
  std::chrono::milliseconds pollInterval{500};
  // Root of /proc, /sys and /run (tests give a folder of their own).
  std::string systemRoot;
};

class DiskWatcher {
 public:
  DiskWatcher(DiskWatchOptions options, std::function<void()> onChange);
  ~DiskWatcher();
  DiskWatcher(const DiskWatcher&) = delete;
  DiskWatcher& operator=(const DiskWatcher&) = delete;

  // Whether events come from udev's monitor rather than polling.
  bool UsesUdev() const { return usesUdev_; }

 private:
  void Run();
  std::string Snapshot() const;

  DiskWatchOptions options_;
  std::function<void()> onChange_;
  bool usesUdev_ = false;
  int stopFd_ = -1;
  std::thread thread_;
};

}  // namespace vxdiskwatch
