// SPDX-License-Identifier: GPL-2.0-or-later
// The copy-disk planner. Planning runs in passes over the source facet's
// working fields: a sizing pass (proportional sizes, restarted whenever an
// entry gets pinned at its smallest or largest size), a placement pass on
// the target's cylinders, and with proportional resizing one correction
// that hands out or takes back whole cylinders so that the plan ends at
// the target's last cylinder.
#include "engine/fdisk/copydiskplanner.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/fdisk/src/items/item.h"
#include "engine/fdisk/src/layout/dltrace.h"
#include "engine/fdisk/src/plan/cylinderalignment.h"

namespace FDISK {

namespace {

inline constexpr char kAdvPartUnit[] = "jrv/fdisk/src/advpart, $Revision: 1.1 $";

uint64_t CylinderSizeOf(const _GEOMETRY& g) {
  return static_cast<uint64_t>(g.TracksPerCylinder) * g.SectorsPerTrack;
}

bool BadGeometry(const _GEOMETRY* g) {
  return !g || g->BytesPerSector == 0 || CylinderSizeOf(*g) == 0;
}

// The size an entry is planned with for the smallest (or largest) target.
uint64_t BoundSize(const DISK_PARTITIONING_ENTRY& e, bool smallest) {
  const uint64_t bound = smallest ? e.MinSize : e.MaxSize;
  if ((e.Rsz && e.MinSize != e.MaxSize) || e.MinSize == e.MaxSize) return bound;
  return e.Size;
}

uint64_t LastCylinderOf(const DISK_PARTITIONING_ENTRY& e) {
  return e.StartCylinder + e.CylinderCount - 1;
}

struct Plan {
  DISK_PARTITIONING_FACET* facet;
  CDiskCylindersMap* map;
  bool proportional;
  bool align;
  uint64_t newStart;
  uint64_t newSize;
  uint64_t cylinder;
};

// Step 6: where every entry would lie with its current sizes, and the
// ratio that makes the resizable ones fill the target.
double SizingRatio(const Plan& p) {
  DISK_PARTITIONING_FACET* f = p.facet;
  p.map->MarkAllCylindersFree();
  int64_t fixed = 0;
  int64_t resizable = 0;
  for (uint32_t i = 0; i < f->PartitionsNumber; ++i) {
    DISK_PARTITIONING_ENTRY& e = f->Entry(i);
    const bool pinned = e.PinnedMin || e.PinnedMax;
    const uint64_t size =
        pinned ? static_cast<uint64_t>(e.PlannedSize) : static_cast<uint64_t>(e.Size);
    uint64_t first = 0, count = 0, offset = 0;
    if (p.map->PlacePartition(e.Prm != 0, false, size, &first, &count, &offset)) continue;
    if (i == 0)
      fixed += static_cast<int64_t>(first * p.cylinder) - static_cast<int64_t>(p.newStart);
    fixed += static_cast<int64_t>(offset);
    if (!e.Rsz || pinned)
      fixed += static_cast<int64_t>(count * p.cylinder) - static_cast<int64_t>(offset);
    else
      resizable += static_cast<int64_t>(static_cast<uint64_t>(e.Size));
  }
  if (resizable == 0) return 1.0;
  return static_cast<double>(static_cast<int64_t>(p.newSize) - fixed) /
         static_cast<double>(resizable);
}

// Steps 6 and 7: planned sizes. Each restart pins one more entry, so the
// loop ends after at most two rounds per entry.
void PlanSizes(const Plan& p) {
  DISK_PARTITIONING_FACET* f = p.facet;
  const uint32_t n = f->PartitionsNumber;
  for (uint32_t round = 0; round <= 2 * n + 1; ++round) {
    const double ratio = SizingRatio(p);
    bool restart = false;
    for (uint32_t i = 0; i < n && !restart; ++i) {
      DISK_PARTITIONING_ENTRY& e = f->Entry(i);
      if (!e.Rsz || !p.proportional) {
        e.PlannedSize = e.Size;
      } else if (!e.PinnedMin && !e.PinnedMax) {
        const double scaled = static_cast<double>(static_cast<uint64_t>(e.Size)) * ratio;
        uint64_t planned = scaled > 0 ? static_cast<uint64_t>(scaled) : 0;
        const uint64_t floor =
            (static_cast<uint64_t>(e.MinSize) > p.cylinder ? static_cast<uint64_t>(e.MinSize)
                                                           : p.cylinder) +
            p.cylinder;
        const uint64_t maxSize = e.MaxSize;
        if (planned < floor) {
          e.PinnedMin = 1;
          planned = e.MinSize;
          restart = true;
        } else if (planned > (maxSize > p.cylinder ? maxSize - p.cylinder : 0)) {
          e.PinnedMax = 1;
          planned = maxSize;
          restart = true;
        }
        e.PlannedSize = planned;
      }
      if (e.Fre && e.PlannedSize >= p.cylinder && e.PlannedSize < 2 * p.cylinder) e.PlannedSize = 0;
    }
    if (!restart) return;
  }
}

// Step 8: start cylinder, cylinder count and offset of every entry.
uint32_t PlaceEntries(const Plan& p) {
  DISK_PARTITIONING_FACET* f = p.facet;
  p.map->MarkAllCylindersFree();
  for (uint32_t i = 0; i < f->PartitionsNumber; ++i) {
    DISK_PARTITIONING_ENTRY& e = f->Entry(i);
    if (p.align) {
      uint64_t first = 0, count = 0, offset = 0;
      if (const uint32_t status =
              p.map->PlacePartition(e.Prm != 0, false, e.PlannedSize, &first, &count, &offset))
        return status;
      e.StartCylinder = first;
      e.CylinderCount = count;
      e.Offset = offset;
    } else {
      e.StartCylinder = e.Start / p.cylinder;
      e.CylinderCount = e.Size / p.cylinder;
      e.Offset = e.Start % p.cylinder;
    }
  }
  return FDISK_OK;
}

// Step 9: the plan ends exactly at the limit where the sizes allow.
uint32_t FitToLimit(const Plan& p, uint64_t limit) {
  DISK_PARTITIONING_FACET* f = p.facet;
  uint64_t last = 0;
  bool any = false;
  for (uint32_t i = 0; i < f->PartitionsNumber; ++i) {
    const DISK_PARTITIONING_ENTRY& e = f->Entry(i);
    if (e.CylinderCount == 0) continue;
    last = LastCylinderOf(e);
    any = true;
  }
  if (!any || last == limit) return FDISK_OK;
  if (last < limit)
    CopyDisk_DistributeDelta(limit - last, p.cylinder, f, true);
  else
    CopyDisk_DistributeDelta(last - limit, p.cylinder, f, false);
  return PlaceEntries(p);
}

bool Kept(const DISK_PARTITIONING_ENTRY& e, uint64_t limit) {
  return e.CylinderCount != 0 && LastCylinderOf(e) <= limit;
}

// Steps 11 and 12: the target's facet.
uint32_t MakeResult(const Plan& p, const _GEOMETRY* target, uint64_t limit,
                    DISK_PARTITIONING_FACET** result) {
  const DISK_PARTITIONING_FACET* f = p.facet;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < f->PartitionsNumber; ++i) kept += Kept(f->Entry(i), limit) ? 1 : 0;
  if (kept == 0) return FDISK_E_DOES_NOT_FIT;
  const size_t bytes = DiskPartitioningFacetSize(kept);
  auto* out = reinterpret_cast<DISK_PARTITIONING_FACET*>(new (std::nothrow) uint8_t[bytes]);
  if (!out) {
    FDISK_UNIT_ERROR(kAdvPartUnit, 2);
    return FDISK_E_NO_MEMORY;
  }
  std::memset(out, 0, bytes);
  std::memcpy(&out->Geometry, target, sizeof out->Geometry);
  out->PartitionsNumber = kept;
  uint32_t j = 0;
  for (uint32_t i = 0; i < f->PartitionsNumber; ++i) {
    const DISK_PARTITIONING_ENTRY& e = f->Entry(i);
    if (!Kept(e, limit)) continue;
    DISK_PARTITIONING_ENTRY& o = out->Entry(j++);
    std::memcpy(&o, &e, sizeof o);
    o.Start = e.StartCylinder * p.cylinder + e.Offset;
    if (e.PinnedMin)
      o.Size = e.MinSize;
    else if (e.PinnedMax)
      o.Size = e.MaxSize;
    else if (!e.Rsz || !p.proportional)
      o.Size = e.Size;
    else
      o.Size = e.CylinderCount * p.cylinder - e.Offset;
  }
  out->bExtendedPresents = f->bExtendedPresents;
  if (f->bExtendedPresents) {
    if (!p.align) {
      out->ExtendedStart = f->ExtendedStart;
      out->ExtendedSize = f->ExtendedSize;
    } else {
      uint64_t start = 0, count = 0;
      p.map->GetExtendedPartitionArea(&start, &count);
      if (start && count) {
        out->ExtendedStart = start * p.cylinder;
        out->ExtendedSize = count * p.cylinder;
      }
    }
  }
  *result = out;
  return FDISK_OK;
}

}  // namespace

void FreeDiskPartitioningFacet(DISK_PARTITIONING_FACET* facet) {
  delete[] reinterpret_cast<uint8_t*>(facet);
}

uint64_t CopyDisk_DistributeDelta(uint64_t cylinders, uint64_t cylinderSize,
                                  DISK_PARTITIONING_FACET* facet, bool grow) {
  if (!facet) return cylinders;
  bool changed = true;
  while (cylinders && changed) {
    changed = false;
    for (uint32_t i = 0; i < facet->PartitionsNumber && cylinders; ++i) {
      DISK_PARTITIONING_ENTRY& e = facet->Entry(i);
      if (!e.Rsz) continue;
      const uint64_t planned = e.PlannedSize;
      if (grow) {
        if (planned + cylinderSize > e.MaxSize) continue;
        e.PlannedSize = planned + cylinderSize;
        e.PinnedMin = 0;
      } else {
        if (planned <= cylinderSize || planned - cylinderSize <= e.MinSize) continue;
        e.PlannedSize = planned - cylinderSize;
        e.PinnedMax = 0;
      }
      --cylinders;
      changed = true;
    }
  }
  return cylinders;
}

uint32_t CopyDisk_CalculateMinMaxSize(OMVL::CMemoryManager* mm,
                                      const DISK_PARTITIONING_FACET* source,
                                      const _GEOMETRY* target, uint64_t firstUsable,
                                      uint64_t lastUsable, uint64_t* minSize, uint64_t* maxSize) {
  if (!source || BadGeometry(target) || !minSize || !maxSize) return FDISK_E_INVALID_PARAMETER;
  CDiskCylindersMap smallest, largest;
  if (const uint32_t status = smallest.Initialize(mm, target, firstUsable, lastUsable))
    return status;
  if (const uint32_t status = largest.Initialize(mm, target, firstUsable, lastUsable))
    return status;
  const uint64_t limit = smallest.LastWholeCylinder();
  const uint64_t cylinder = CylinderSizeOf(*target);
  // Once the largest plan reaches the limit, or a partition's largest size
  // cannot be placed at all, the whole area is what the largest plan uses:
  // its partitions placed so far are not all of them, so where they end
  // says nothing about the largest area.
  bool largestFull = false;
  for (uint32_t i = 0; i < source->PartitionsNumber; ++i) {
    const DISK_PARTITIONING_ENTRY& e = source->Entry(i);
    uint64_t first = 0, count = 0, offset = 0;
    const uint64_t least = BoundSize(e, true);
    if (const uint32_t status =
            smallest.PlacePartition(e.Prm != 0, false, least, &first, &count, &offset))
      return status;
    if (largestFull) continue;
    // A largest size below the smallest (a file system that reports less
    // room than it needs) never makes the largest plan the smaller one.
    const uint64_t most = BoundSize(e, false) < least ? least : BoundSize(e, false);
    if (largest.PlacePartition(e.Prm != 0, false, most, &first, &count, &offset) ||
        largest.NextFreeCylinder() > limit)
      largestFull = true;
  }
  const uint64_t lastSmall = smallest.NextFreeCylinder() ? smallest.NextFreeCylinder() - 1 : 0;
  uint64_t lastLarge = largest.NextFreeCylinder() ? largest.NextFreeCylinder() - 1 : 0;
  if (lastSmall > limit) return FDISK_E_DOES_NOT_FIT;
  if (largestFull || lastLarge > limit) lastLarge = limit;
  *minSize = (lastSmall + 1) * cylinder - firstUsable;
  *maxSize = (lastLarge + 1) * cylinder - firstUsable;
  return FDISK_OK;
}

uint32_t CopyDisk_CalculatePartitioning(OMVL::CMemoryManager* mm, DISK_PARTITIONING_FACET* source,
                                        bool bResizeProportionaly, bool bAutoConvertToFat32,
                                        bool bAlignPartitions, uint64_t newStart, uint64_t newSize,
                                        const _GEOMETRY* target, uint64_t dstFirstUsableSector,
                                        uint64_t dstLastUsableSector,
                                        DISK_PARTITIONING_FACET** result) {
  _FDiskTrace("CopyDisk_CalculatePartitioning:\n");
  _FDiskTrace("[Input parameters]\n");
  _FDiskTrace("bResizeProportionaly = %d\n", bResizeProportionaly ? 1 : 0);
  _FDiskTrace("bAutoConvertToFat32 = %d\n", bAutoConvertToFat32 ? 1 : 0);
  _FDiskTrace("bAlignPartitions = %d\n", bAlignPartitions ? 1 : 0);
  _FDiskTrace("newStart = 0x%llx\n", static_cast<unsigned long long>(newStart));
  _FDiskTrace("newSize = 0x%llx\n", static_cast<unsigned long long>(newSize));
  _FDiskTrace("dstFirstUsableSector = 0x%llx\n",
              static_cast<unsigned long long>(dstFirstUsableSector));
  _FDiskTrace("dstLastUsableSector = 0x%llx\n",
              static_cast<unsigned long long>(dstLastUsableSector));
  _FDiskTrace("srcDiskPartitioningFacet\n");
  TraceDiskPartitioningFacet(source);

  if (!source || !result || BadGeometry(target)) return FDISK_E_INVALID_PARAMETER;
  if (newStart + newSize < newStart || newStart + newSize > dstLastUsableSector + 1)
    return FDISK_E_INVALID_PARAMETER;
  if (bResizeProportionaly && !bAlignPartitions) return FDISK_E_INVALID_PARAMETER;
  *result = nullptr;
  if (newStart == 0) newStart = dstFirstUsableSector;
  if (newSize == 0) {
    if (newStart > dstLastUsableSector) return FDISK_E_INVALID_PARAMETER;
    newSize = dstLastUsableSector - newStart + 1;
  }
  if (newSize == 0) return FDISK_E_INVALID_PARAMETER;

  CDiskCylindersMap map;
  if (const uint32_t status = map.Initialize(mm, target, newStart, newStart + newSize - 1))
    return status;
  const uint64_t cylinder = CylinderSizeOf(*target);
  uint64_t firstCylinder = 0, cylinders = 0;
  map.GetWorkingArea(&firstCylinder, &cylinders);
  if (cylinders == 0) return FDISK_E_DOES_NOT_FIT;
  const uint64_t limit = firstCylinder + cylinders - 1;
  newSize = cylinders * cylinder;
  newStart = firstCylinder * cylinder;

  for (uint32_t i = 0; i < source->PartitionsNumber; ++i) {
    DISK_PARTITIONING_ENTRY& e = source->Entry(i);
    if (e.MinSize == e.MaxSize) {
      e.Size = e.MinSize;
      e.Rsz = 0;
    }
    e.StartCylinder = 0;
    e.CylinderCount = 0;
    e.Offset = 0;
    e.PlannedSize = 0;
    e.PinnedMin = 0;
    e.PinnedMax = 0;
  }
  const Plan plan{source,  &map,    bResizeProportionaly, bAlignPartitions, newStart,
                  newSize, cylinder};
  PlanSizes(plan);
  if (const uint32_t status = PlaceEntries(plan)) return status;
  if (bResizeProportionaly) {
    if (const uint32_t status = FitToLimit(plan, limit)) return status;
  }

  uint32_t status = FDISK_OK;
  if (bResizeProportionaly) {
    for (uint32_t i = 0; i < source->PartitionsNumber; ++i) {
      const DISK_PARTITIONING_ENTRY& e = source->Entry(i);
      if (e.CylinderCount != 0 && LastCylinderOf(e) > limit) {
        _FDiskTrace("Step4: too small newSize, some partitions could not be copied.");
        status = FDISK_E_DOES_NOT_FIT;
        break;
      }
    }
  }
  if (const uint32_t made = MakeResult(plan, target, limit, result)) return made;
  _FDiskTrace("dstDiskPartitioningFacet\n");
  TraceDiskPartitioningFacet(*result);
  return status;
}

void TraceDiskGeometry(const _GEOMETRY* g) {
  if (!g) return;
  _FDiskTrace("%-18s %-18s %-10s %-10s\n", "TotalSectors", "Cylinders", "Heads", "TrackSize");
  _FDiskTrace("%-18s %-18s %-10s %-10s\n", "------------------", "------------------", "----------",
              "----------");
  _FDiskTrace(
      "0x%016llx 0x%016llx 0x%08x 0x%08x\n", static_cast<unsigned long long>(g->TotalSectors),
      static_cast<unsigned long long>(g->Cylinders), static_cast<uint32_t>(g->TracksPerCylinder),
      static_cast<uint32_t>(g->SectorsPerTrack));
}

void TraceDiskPartitioningFacet(const DISK_PARTITIONING_FACET* f) {
  if (!f) return;
  _FDiskTrace("PartitionsNumber = %u\n", static_cast<uint32_t>(f->PartitionsNumber));
  _FDiskTrace("bExtendedPresents = %d\n", f->bExtendedPresents);
  _FDiskTrace("ExtendedStart = 0x%llx\n", static_cast<unsigned long long>(f->ExtendedStart));
  _FDiskTrace("ExtendedSize = 0x%llx\n", static_cast<unsigned long long>(f->ExtendedSize));
  TraceDiskGeometry(&f->Geometry);
  _FDiskTrace(
      "Tag              Start              Size               MinSize            MaxSize           "
      " Prm Fre Frm Rsz FTp CSz\n");
  _FDiskTrace(
      "---------------- ------------------ ------------------ ------------------ "
      "------------------ --- --- --- --- --- ---\n");
  for (uint32_t i = 0; i < f->PartitionsNumber; ++i) {
    const DISK_PARTITIONING_ENTRY& e = f->Entry(i);
    const uint8_t* t = e.Tag;
    _FDiskTrace(
        "%02x%02x%02x%02x%02x%02x%02x%02x 0x%016llx 0x%016llx 0x%016llx 0x%016llx %3d %3d %3d %3d "
        "%3d %3d\n",
        t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], static_cast<unsigned long long>(e.Start),
        static_cast<unsigned long long>(e.Size), static_cast<unsigned long long>(e.MinSize),
        static_cast<unsigned long long>(e.MaxSize), e.Prm, e.Fre, e.Frm, e.Rsz,
        static_cast<int>(static_cast<uint32_t>(e.FTp)),
        static_cast<int>(static_cast<uint32_t>(e.CSz)));
  }
}

}  // namespace FDISK
