// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/volumes/reread.h"

#include <fcntl.h>
#include <linux/blkpg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

namespace compat::volumes {
namespace {

bool Apply(int fd, const PartitionChange& c) {
  blkpg_partition part{};
  part.start = static_cast<long long>(c.start);
  part.length = static_cast<long long>(c.length);
  part.pno = static_cast<int>(c.number);
  blkpg_ioctl_arg arg{};
  arg.op = c.op == PartitionChange::Remove   ? BLKPG_DEL_PARTITION
           : c.op == PartitionChange::Resize ? BLKPG_RESIZE_PARTITION
                                             : BLKPG_ADD_PARTITION;
  arg.datalen = sizeof part;
  arg.data = &part;
  // A call interrupted by a signal is repeated; any other error returns with errno still set for
  // RereadPartitions.
  while (ioctl(fd, BLKPG, &arg) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

std::vector<PartitionChange> PlanPartitionChanges(const std::vector<KernelPartition>& current,
                                                  const std::vector<TablePartition>& wanted) {
  // Both sides are keyed by partition number, so a partition is compared with the table entry of
  // the same number, whatever the list order.
  std::map<uint32_t, const TablePartition*> want;
  for (const TablePartition& t : wanted) want[t.number] = &t;
  std::map<uint32_t, const KernelPartition*> have;
  for (const KernelPartition& k : current) have[k.number] = &k;

  std::vector<PartitionChange> removals, shrinks, growths, additions;
  for (const auto& [number, k] : have) {
    // The kernel's figures count 512-byte units whatever the disk's sector size: start512 2048
    // becomes byte 1048576, comparable with the table's bytes.
    const uint64_t start = k->start512 * 512, length = k->size512 * 512;
    auto it = want.find(number);
    // A resize cannot move a partition's start. One that moved is removed here with its old place
    // and added below with its new one; equal start and length produce no change.
    if (it == want.end() || it->second->start != start) {
      removals.push_back({PartitionChange::Remove, number, start, length});
      continue;
    }
    const uint64_t newLength = it->second->length;
    if (newLength < length) shrinks.push_back({PartitionChange::Resize, number, start, newLength});
    if (newLength > length) growths.push_back({PartitionChange::Resize, number, start, newLength});
  }
  for (const auto& [number, t] : want) {
    auto it = have.find(number);
    if (it == have.end() || it->second->start512 * 512 != t->start)
      additions.push_back({PartitionChange::Add, number, t->start, t->length});
  }
  std::vector<PartitionChange> plan;
  // If partition 2 is gone and partition 1 grows into its space, the removal must come first or
  // the growth would overlap it.
  for (auto* list : {&removals, &shrinks, &growths, &additions})
    plan.insert(plan.end(), list->begin(), list->end());
  return plan;
}

Status RereadPartitions(const std::string& diskPath) {
  dev_t rdev = 0;
  if (!BlockDeviceNumber(diskPath, &rdev)) return Status::Ok;
  if (IsPartitionDevice(diskPath)) {
    errno = EINVAL;
    return Status::Failed;
  }
  std::vector<TablePartition> wanted;
  // A readable disk without a valid table is not an error: wanted stays empty, and the plan
  // removes every partition the kernel still shows.
  if (ReadPartitionTableOf(diskPath, &wanted) == TableKind::Unreadable) {
    errno = EIO;
    return Status::Failed;  // never drop partitions on a read error
  }
  const std::vector<PartitionChange> plan =
      PlanPartitionChanges(KernelPartitions(diskPath), wanted);
  if (plan.empty()) return Status::Ok;

  const int fd = open(diskPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Status::Failed;
  int firstError = 0;
  for (const PartitionChange& c : plan) {
    // The loop goes on after a refusal, and only the first errno is kept. It is set again after
    // close, which may change errno.
    if (!Apply(fd, c) && !firstError) firstError = errno;
  }
  close(fd);
  if (!firstError) return Status::Ok;
  errno = firstError;
  return Status::Failed;
}

}  // namespace compat::volumes
