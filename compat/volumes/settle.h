// SPDX-License-Identifier: GPL-2.0-or-later
// Showing a disk's new partition table to the system and waiting until the
// system has taken it in: the kernel's partitions and their device nodes
// agree with the table, and the device manager (udev, where it runs) has
// handled the events that followed. The waits are for those things, not
// for a time: an image file that no loop device shows has nothing to wait
// for, and a disk the kernel agrees with is done at once.
#pragma once
#include <cstdint>
#include <string>

namespace compat::volumes {

// True when the kernel's partitions of the block device diskPath are those
// of the table on it (numbers, starts and lengths) and each has its device
// node.
bool KernelTableAgrees(const std::string& diskPath);

struct SettleLimits {
  uint32_t kernelMs = 10000;   // for the kernel's partitions and nodes
  uint32_t managerMs = 30000;  // for the device manager's queue
  uint32_t pollMs = 10;        // between two looks
};

// Tells the kernel about the table now on the disk at path: a block device
// gets its partitions re-read (reread.h); an image file, each loop device
// over it that many readers may have cached, its cached blocks dropped, and
// those over the whole image their partitions re-read. Then waits for the
// kernel to agree, at most limits.kernelMs. False when a re-read was
// refused (a partition in use keeps its old place) or the wait ran out;
// true at once for an image file that no loop device shows.
bool ShowNewTable(const std::string& path, const SettleLimits& limits = {});

// Waits, at most timeoutMs, until the device manager has no event left to
// handle; true at once where no device manager runs.
bool WaitForDeviceManager(uint32_t timeoutMs, uint32_t pollMs = 10);

// True when the system has views of the disk at path that follow its
// table: it is a block device, or an image file that a loop device shows.
bool SystemShowsDisk(const std::string& path);

}  // namespace compat::volumes
