// SPDX-License-Identifier: GPL-2.0-or-later
// The fit plan of a disk restore.
#include "engine/stub1/arc/diskrestoreplan.h"

#include <cstdint>
#include <utility>

namespace diskrestore {

namespace {

// A logical partition needs the sector in front of it for its extended
// boot record.
uint64_t NeededFront(const ArchivedPartition& p) { return p.primary ? 0 : 1; }

// The spread factor in percent: the sectors from the first partition's
// start to the disk's end, less what aligning every start may take, over
// the archived partitions' total. A disk no larger than the archived
// partitions gets 100 or less: a disk restore never shrinks a partition
// to fit.
uint32_t SpreadPercent(const std::vector<ArchivedPartition>& parts, const DiskRoom& room,
                       uint64_t origin) {
  uint64_t total = 0;
  for (const ArchivedPartition& p : parts) total += p.size + NeededFront(p);
  const uint64_t slack = room.alignment * parts.size();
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
      planned.start = next + NeededFront(p);
      planned.share = (p.size + NeededFront(p)) / 100 * plan.percent;
      if (planned.share < p.size + NeededFront(p)) planned.share = p.size + NeededFront(p);
      next += planned.share + room.alignment;
    }
    if (JRV_STATUS rc = CheckPlace(planned, room)) return rc;
    plan.parts.push_back(planned);
  }
  if (!plan.spread && extended && ExtendedFits(*extended, parts, room)) plan.extended = extended;
  *out = std::move(plan);
  return JRV_OK;
}

}  // namespace diskrestore
