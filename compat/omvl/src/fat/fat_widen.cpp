// SPDX-License-Identifier: GPL-2.0-or-later
// Growing a FAT16 volume past the clusters FAT16 counts: it becomes a
// FAT32 volume on the way, every file where it lies.
//
// FAT16 counts at most 65524 clusters; a volume with more reads as FAT32
// to every system whatever its boot sector says, and its old clusters
// would leave a partition of several GiB mostly unused. So the grow lays
// the volume out as FAT32. Phases, each one of the library's own
// operations with its own crash invariant, each ending in a consistent
// volume:
//   plan     the FAT32 cluster size (what a format of the new size takes,
//            no larger than the old clusters, which it must divide) and
//            the size the volume is converted at: its own, or as far as
//            FAT16 grows where FAT32's least count of such clusters does
//            not fit in its own; refused before any write when neither
//            gives FAT32's clusters
//   reach    the FAT16 volume grows to that size (fat_resize.cpp,
//            fat_growfat.cpp)
//   convert  it becomes FAT32 in place with the smaller clusters
//            (fat_convert.cpp)
//   grow     the FAT32 volume grows to the new size
// A cut between phases leaves a FAT16 volume at its old size or the
// reached one, or a FAT32 one smaller than the new size; a cut inside a
// phase leaves what that phase's invariant says (at worst a volume marked
// for the next resize to mend). The same resize asked again finds where
// it stopped: a FAT16 volume is planned again from the size it has, a
// FAT32 one only grows.
#include <algorithm>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/fat/fat_format.h"
#include "compat/omvl/src/fat/fat_resizer.h"
#include "compat/omvl/src/fat/fat_volume.h"

namespace omvl::fat {

using namespace OMVL;

bool Resizer::GrowNeedsFat32(uint64_t newTotal) const {
  return g_.type == FatType::Fat16 && newTotal > g_.totalSectors &&
         ClustersFor(g_, newTotal) > kMaxClusters16;
}

// 0 when this FAT16 volume, grown to `total` sectors, converts into FAT32
// clusters of clusterBytes.
uint32_t Resizer::ConvertibleAt(uint64_t total, uint32_t clusterBytes) const {
  Geometry at = g_;
  if (total > g_.totalSectors) {
    const uint64_t count = ClustersFor(g_, total);
    if (count + 2 > v_.fat_.Capacity()) {
      NewLayout layout;
      if (const uint32_t rc = PlanLayout(total, &layout)) return rc;
      at = layout.g;
    } else {
      at.totalSectors = total;
      at.clusterCount = uint32_t(count);
    }
  }
  ConvertPlan plan;
  return PlanConvert(at, FatType::Fat32, clusterBytes, &plan);
}

uint32_t Resizer::PlanWiden(uint64_t newTotal, WidenPlan* plan) const {
  const uint32_t bps = g_.bytesPerSector;
  uint32_t least = 0, most = 0, chosen = 0;
  if (!FormatClusterLimits(FsKind::Fat32, newTotal, bps, &least, &most, &chosen)) chosen = bps;
  const uint32_t preferred = std::min(chosen, g_.clusterSize);
  const uint64_t fat16Most = g_.firstDataSector + uint64_t(kMaxClusters16) * g_.sectorsPerCluster;
  const uint64_t reaches[] = {g_.totalSectors, std::min(newTotal, fat16Most)};
  // The largest clusters that work: the fewer, the smaller the FATs the
  // grown volume carries.
  for (uint32_t bytes = preferred; bytes >= bps; bytes /= 2) {
    if (newTotal / (bytes / bps) > kMaxClusters32) break;
    for (const uint64_t reach : reaches) {
      if (reach < g_.totalSectors || ConvertibleAt(reach, bytes) != 0) continue;
      plan->reach = reach;
      plan->clusterBytes = bytes;
      return 0;
    }
  }
  return OMVL_E_NOT_SUPPORTED;
}

uint32_t Resizer::GrowAsFat32(uint64_t newTotal) {
  WidenPlan plan;
  uint32_t rc = PlanWiden(newTotal, &plan);
  if (rc) return rc;
  // reach
  if (plan.reach > g_.totalSectors && (rc = Grow(plan.reach))) return rc;
  // convert
  if ((rc = Convert(FatType::Fat32, plan.clusterBytes))) return rc;
  // grow
  return Grow(newTotal);
}

}  // namespace omvl::fat
