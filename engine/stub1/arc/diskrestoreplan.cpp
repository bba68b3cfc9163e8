// SPDX-License-Identifier: GPL-2.0-or-later
// The fit plan of a disk restore.
#include "engine/stub1/arc/diskrestoreplan.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace diskrestore {

namespace {

// A logical partition needs the sectors in front of it for its extended
// boot record: as many as it had on the archived disk, at least one.
uint64_t NeededFront(const ArchivedPartition& p) {
  if (p.primary) return 0;
  return p.ebr != 0 && p.ebr < p.start ? p.start - p.ebr : 1;
}

uint64_t RoundUp(uint64_t sector, uint64_t grid) {
  return grid > 1 ? (sector + grid - 1) / grid * grid : sector;
}

// What placing `p` on its grid may cost beyond the disk's own alignment.
uint64_t Slack(const ArchivedPartition& p, const DiskRoom& room) {
  return std::max(room.alignment, room.source.Of(p.start));
}

// The spread factor in percent: the sectors from the first partition's
// start to the disk's end, less what aligning every start may take, over
// the archived partitions' total. A disk no larger than the archived
// partitions gets 100 or less: a disk restore never shrinks a partition
// to fit.
uint32_t SpreadPercent(const std::vector<ArchivedPartition>& parts, const DiskRoom& room,
                       uint64_t origin) {
  uint64_t total = 0, slack = 0;
  for (const ArchivedPartition& p : parts) {
    total += p.size + NeededFront(p);
    slack += Slack(p, room);
  }
  if (total == 0 || origin > room.lastUsable || room.lastUsable - origin + 1 <= slack) return 100;
  const uint64_t sectors = room.lastUsable - origin + 1 - slack;
  const uint64_t percent = sectors / total * 100 + sectors % total * 100 / total;
  return percent > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(percent);
}

JRV_STATUS CheckPlace(const PlannedPartition& planned, const DiskRoom& room) {
  const uint64_t size = planned.archived.size;
  const uint64_t front = NeededFront(planned.archived);
  if (size == 0 || planned.start < room.firstUsable + front || planned.start > room.lastUsable ||
      size - 1 > room.lastUsable - planned.start)
    return JRV_E_NO_FREE_SPACE;
  if (room.kept && Intersection({planned.start - front, size + front}, *room.kept).length != 0)
    return JRV_E_BK_CROSSLINK;
  return JRV_OK;
}

// The archived extended partition is made again where it was only when
// it lies in the usable sectors, clear of the partition that stays and of
// every primary partition, and holds every logical partition with the
// boot record in front of it; otherwise the logicals make their own.
bool ExtendedFits(const Range& ext, const std::vector<ArchivedPartition>& parts,
                  const DiskRoom& room) {
  if (ext.length == 0 || ext.start < room.firstUsable || ext.start > room.lastUsable ||
      ext.length - 1 > room.lastUsable - ext.start)
    return false;
  if (room.kept && Intersection(ext, *room.kept).length != 0) return false;
  for (const ArchivedPartition& p : parts) {
    const Range r{p.start - NeededFront(p), p.size + NeededFront(p)};
    if (p.primary && Intersection(ext, r).length != 0) return false;
    if (!p.primary && Intersection(ext, r) != r) return false;
  }
  return true;
}

}  // namespace

uint64_t SourceGrid::Of(uint64_t start) const {
  if (mib > 1 && start % mib == 0) return mib;
  if (cylinder > 1 && start % cylinder == 0) return cylinder;
  if (track > 1 && start % track == 0) return track;
  uint64_t grid = 1;
  while (grid * 2 <= mib && start % (grid * 2) == 0) grid *= 2;
  return grid;
}

JRV_STATUS PlanFit(const std::vector<ArchivedPartition>& parts, const DiskRoom& room, bool spread,
                   FitPlan* out, std::optional<Range> extended) {
  FitPlan plan;
  if (spread && room.kept) {
    spread = false;
    plan.growOnly = true;
  }
  const uint64_t origin = parts.empty() ? room.firstUsable : parts.front().start;
  if (spread) plan.percent = SpreadPercent(parts, room, origin);
  plan.spread = spread && plan.percent > 100;
  if (!plan.spread) plan.percent = 100;

  uint64_t next = origin;
  for (const ArchivedPartition& p : parts) {
    PlannedPartition planned{p, p.start, p.size};
    if (plan.spread) {
      // Each partition starts where the scaled share of the one before
      // it ends; its share is the room it grows into afterwards.
      planned.start = RoundUp(next + NeededFront(p), room.source.Of(p.start));
      planned.share = (p.size + NeededFront(p)) / 100 * plan.percent;
      if (planned.share < p.size + NeededFront(p)) planned.share = p.size + NeededFront(p);
      next = planned.start - NeededFront(p) + planned.share + Slack(p, room);
    }
    if (!p.primary) planned.ebr = planned.start - NeededFront(p);
    if (JRV_STATUS rc = CheckPlace(planned, room)) return rc;
    plan.parts.push_back(planned);
  }
  if (!plan.spread && extended && ExtendedFits(*extended, parts, room)) plan.extended = extended;
  *out = std::move(plan);
  return JRV_OK;
}

}  // namespace diskrestore
