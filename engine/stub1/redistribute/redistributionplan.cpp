// SPDX-License-Identifier: GPL-2.0-or-later
// Where a redistribution walk puts each partition. The partition-table
// library's planner places the chain on the disk's grid; this side gives it
// the partitions' extents, the gaps to keep and the partner's limits, and
// holds the sizes the limits offer to what the walk can reach.
#include "engine/stub1/redistribute/redistributionplan.h"

#include <cstdint>
#include <vector>

#include "engine/fdisk/planner.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/redistributionpartner.h"
#include "prim/ptrslist.h"

namespace {

// The size of the free block right before the partition, else 0.
uint64_t PlanFreeBefore(CPartition* p) {
  CPartition* prev = p ? p->GetPrevPartition() : nullptr;
  return prev && prev->IsFreeSpace() ? prev->GetSize() : 0;
}

// Sizes are made in whole 4 KiB units; a sector larger than that is a unit
// of its own.
uint64_t PlanGranule(uint32_t sectorSize) {
  const uint64_t g = sectorSize ? 4096 / sectorSize : 8;
  return g ? g : 1;
}

// The partitions between the left one and its partner, then the partner.
std::vector<CPartition*> PlanChainAfter(CPartition* left, CPartition** partner) {
  PtrsList<CPartition> between;
  between.setNoDelete(true);
  *partner = RedistributionPartner(left, &between);
  std::vector<CPartition*> after;
  for (auto it = between.begin(); it.isValid(); it++) after.push_back(it.get());
  if (*partner) after.push_back(*partner);
  between.clear();
  return after;
}

// What a plan starts from: the free space before each partition after the
// left one, the partner's end, and the way the boundary goes.
struct PlanBasis {
  std::vector<uint64_t> gaps;
  uint64_t partnerEnd = 0;
  bool grow = false;
};

// The chain as the partition-table library plans it, on the disk's grid
// with a primary entry's start rule.
bool PlanWalkChain(const PlanBasis& basis, CPartition* left, const std::vector<CPartition*>& after,
                   uint64_t n, std::vector<ChainPlacement>* out) {
  CDisk* disk = left ? left->GetDisk() : nullptr;
  if (!disk || after.empty() || !out || basis.gaps.size() != after.size()) return false;
  out->clear();
  FDISK::EntryGrid grid;
  grid.cylinder = disk->GetCylinderSize();
  grid.lastUsable = disk->GetLastUsableSector();
  grid.alignStart = [disk](uint64_t sector) { return disk->CorrectPrimaryStart(sector); };
  std::vector<FDISK::ChainMember> members;
  for (size_t i = 0; i < after.size(); ++i) {
    const uint64_t start = after[i]->GetStart();
    members.push_back({{start, start + after[i]->GetSize() - 1}, basis.gaps[i]});
  }
  CPartition* partner = after.back();
  FDISK::ChainShift shift;
  shift.leftStart = left->GetStart();
  shift.leftSize = n;
  shift.grow = basis.grow;
  shift.partnerEnd = basis.partnerEnd;
  shift.partnerLeast = partner->GetMinSize(nullptr, 1);
  shift.partnerMost = partner->GetMaxFSSize(false);
  std::vector<FDISK::SectorExtent> placed(after.size());
  if (!FDISK::PlanChainShift(grid, shift, members.data(), members.size(), placed.data()))
    return false;
  for (size_t i = 0; i < after.size(); ++i)
    out->push_back({after[i], placed[i].first, placed[i].Length()});
  return true;
}

}  // namespace

JRV_STATUS RedistributionSize(uint64_t requested, uint64_t minSize, uint64_t maxSize,
                              uint32_t sectorSize, bool onlyLeft, uint64_t* out) {
  if (!out) return JRV_E_BAD_PARAMETER;
  const uint64_t g = PlanGranule(sectorSize);
  if (requested < minSize || (!onlyLeft && requested > maxSize)) return JRV_E_OUT_OF_RANGE;
  uint64_t n = (requested + g - 1) / g * g;
  // Rounding up may pass the maximum: the unit below it then, unless that
  // falls under the minimum (the request stays as it is).
  if (!onlyLeft && n > maxSize) n = n - g >= minSize ? n - g : requested;
  *out = n;
  return JRV_OK;
}

bool PlanRedistribution(CPartition* left, const std::vector<CPartition*>& after, uint64_t n,
                        std::vector<ChainPlacement>* out) {
  if (!left || after.empty()) return false;
  PlanBasis basis;
  for (CPartition* p : after) basis.gaps.push_back(PlanFreeBefore(p));
  basis.partnerEnd = after.back()->GetEnd();
  basis.grow = n > left->GetSize();
  return PlanWalkChain(basis, left, after, n, out);
}

bool PlanRedistributionFrom(const RedistributionPlan& recorded, CPartition* left,
                            const std::vector<CPartition*>& after,
                            std::vector<ChainPlacement>* out) {
  if (!left || after.empty() || after.size() + 1 != recorded.count) return false;
  PlanBasis basis;
  for (size_t i = 0; i < after.size(); ++i)
    basis.gaps.push_back(static_cast<uint32_t>(recorded.gaps[i]));
  basis.partnerEnd = recorded.partnerEnd;
  basis.grow = recorded.direction == kPlanGrow;
  return PlanWalkChain(basis, left, after, recorded.leftNewSize, out);
}

void ReachableRedistributionLimits(CPartition* left, CPartition* partner, uint64_t* minSize,
                                   uint64_t* maxSize) {
  CDisk* disk = left ? left->GetDisk() : nullptr;
  if (!disk || !partner) return;
  const uint64_t g = PlanGranule(disk->GetSectorSize());
  if (minSize) *minSize = (*minSize + g - 1) / g * g;
  if (!maxSize) return;
  CPartition* found = nullptr;
  const std::vector<CPartition*> after = PlanChainAfter(left, &found);
  if (found != partner) return;
  std::vector<ChainPlacement> plan;
  // Sizes up to the current one never ask the partner to shrink; above
  // it, the placement is the larger the larger the size: the largest size
  // that fits is searched in whole units.
  uint64_t lo = left->GetSize() / g, hi = *maxSize / g;
  if (hi <= lo || PlanRedistribution(left, after, hi * g, &plan)) {
    *maxSize = hi * g;
    return;
  }
  while (lo + 1 < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (PlanRedistribution(left, after, mid * g, &plan))
      lo = mid;
    else
      hi = mid;
  }
  *maxSize = lo * g;
}
