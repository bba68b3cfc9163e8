// SPDX-License-Identifier: GPL-2.0-or-later
// Telling the kernel about a disk's new partition table. The kernel's own
// re-read drops every partition and fails while one is in use (and a
// kernel without table readers would lose them all), so the partitions
// are added, resized and removed one by one instead, as the table on the
// disk now says. An image file has no kernel partitions: nothing to do.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "compat/volumes/devices.h"
#include "compat/volumes/parttable.h"
#include "compat/volumes/status.h"

namespace compat::volumes {

struct PartitionChange {
  enum Op { Remove, Resize, Add } op;
  uint32_t number;
  uint64_t start;   // bytes
  uint64_t length;  // bytes
};

// The changes that turn the kernel's partitions into the table's, in an
// order the kernel accepts: removals, then shrinks, then growths, then
// additions, so that no step makes two partitions overlap.
std::vector<PartitionChange> PlanPartitionChanges(const std::vector<KernelPartition>& current,
                                                  const std::vector<TablePartition>& wanted);

// Applies the plan for the disk at path. Failed (errno of the first
// refusal) when any change was refused, for example the removal of a
// partition that is in use; the other changes are still made.
Status RereadPartitions(const std::string& diskPath);

}  // namespace compat::volumes
