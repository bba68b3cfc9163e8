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
  // Where a logical partition's boot record lay; 0 when the archive does
  // not say (it was made before the place was kept).
  uint64_t ebr = 0;
};

// The grid the archived disk's partitions were laid out on: a spread
// restore puts each partition on the grid its archived start was on,
// so a disk laid out by MiB, by cylinder or at sector 40 keeps that.
struct SourceGrid {
  uint64_t mib = 2048;    // sectors of a MiB
  uint64_t track = 0;     // the archived disk's sectors per track
  uint64_t cylinder = 0;  // and per cylinder
  // The coarsest of the MiB, the cylinder, the track and the powers of
  // two up to a MiB that `start` lies on.
  uint64_t Of(uint64_t start) const;
};

// The room the disk offers.
struct DiskRoom {
  uint64_t firstUsable = 0;
  uint64_t lastUsable = 0;
  // The most the disk may move a partition's start up to align it.
  uint64_t alignment = 1;
  // The hidden backup partition (with its boot part) that stays.
  std::optional<Range> kept;
  SourceGrid source;
};

struct PlannedPartition {
  ArchivedPartition archived;
  uint64_t start = 0;  // where the plan puts it
  uint64_t share = 0;  // what it may grow into, its boot record's sectors with it
  uint64_t ebr = 0;    // a logical's boot record: the sectors in front it had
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
