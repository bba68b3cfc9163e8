// SPDX-License-Identifier: GPL-2.0-or-later
// The fit plan of a disk restore: where every archived partition goes,
// worked out and checked against the disk before anything on it is
// deleted, converted or written. A restore that cannot place every
// partition is refused whole, so that it never leaves a disk with only
// some of its partitions.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/stub1/arc/diskrestoreparts.h"
#include "mirel/errorcodes.h"

namespace diskrestore {

// One partition of the archive, as its information record describes it.
struct ArchivedPartition {
  uint64_t child = 0;  // handle of its child archive
  uint64_t start = 0;
  uint64_t size = 0;
  bool primary = true;  // at the top level, not inside the extended partition
};

// The room the disk offers.
struct DiskRoom {
  uint64_t firstUsable = 0;
  uint64_t lastUsable = 0;
  // The most the disk may move a partition's start up to align it.
  uint64_t alignment = 1;
  // The hidden backup partition (with its boot part) that stays.
  std::optional<Range> kept;
};

struct PlannedPartition {
  ArchivedPartition archived;
  uint64_t start = 0;  // where the plan puts it (the disk may align it further)
  uint64_t share = 0;  // what it may grow into: its size scaled by the spread factor
};

struct FitPlan {
  std::vector<PlannedPartition> parts;
  bool spread = false;     // the partitions are spread and then grown
  bool growOnly = false;   // spreading was asked while a hidden partition stays
  uint32_t percent = 100;  // the spread factor
  // The extended partition at its archived place, when the partitions
  // keep theirs and it holds every logical partition with its boot record.
  std::optional<Range> extended;
};

// Plans the restore of `parts` (in archive order) onto `room`, with the
// archived extended partition's place when there was one. Errors:
// JRV_E_NO_FREE_SPACE when a partition lies outside the usable sectors,
// JRV_E_BK_CROSSLINK when one would overlap the partition that stays.
JRV_STATUS PlanFit(const std::vector<ArchivedPartition>& parts, const DiskRoom& room, bool spread,
                   FitPlan* out, std::optional<Range> extended = std::nullopt);

}  // namespace diskrestore

class CArchive;
class CDisk;

namespace diskrestore {

// The archive's partitions (children that are partition archives and
// whose information reads, the extended partition's own archive left
// out), in the order they are restored.
JRV_STATUS ListArchivedPartitions(CArchive* disk, std::vector<ArchivedPartition>* out);

// The place of the archive's extended partition, if it has one.
std::optional<Range> ArchivedExtended(CArchive* disk);

// ListArchivedPartitions and PlanFit together: the plan of restoring the
// disk archive onto `room`.
JRV_STATUS PlanArchiveFit(CDisk& disk, CArchive* arc, const DiskRoom& room, bool spread,
                          FitPlan* out);

}  // namespace diskrestore
