// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/core/volumemap.h"

#include <algorithm>
#include <memory>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/fskinds.h"
#include "compat/omvl/src/core/trace.h"

namespace omvl {

// Turns a driver's cluster bitmap into answers about which bytes of a volume are in use. A load
// starts from the raw state set here and leaves it only once the driver's geometry and bitmap have
// passed the checks, so a return of 0 does not mean that a bitmap was found; raw() tells. Barriers
// are computed from the loaded geometry and dropped by SetRaw, so they have to be set after each
// load.
void VolumeMap::SetRaw(uint64_t bytes, uint32_t sectorSize) {
  m_raw = true;
  m_size = bytes;
  m_sector = sectorSize ? sectorSize : 512;
  m_bits.clear();
  m_barriers.clear();
  m_clusterSize = 0;
  m_clusters = 0;
  m_first = 0;
}

uint32_t VolumeMap::Load(BlockDev& dev) { return LoadFrom(dev, false); }

uint32_t VolumeMap::LoadMetadata(BlockDev& dev) { return LoadFrom(dev, true); }

uint32_t VolumeMap::LoadFrom(BlockDev& dev, bool metadataOnly) {
  SetRaw(dev.size(), dev.sectorSize());
  m_kind = FsKind::Unknown;
  FsKind kind = FsKind::Unknown;
  const FsDriver* driver = FindDriver(dev, &kind);
  m_kind = kind;
  if (!driver || !driver->Mount) return 0;
  std::unique_ptr<FsVolume> vol;
  uint32_t rc = driver->Mount(dev, false, &vol);
  if (rc == OMVL::OMVL_E_NO_MEMORY) return rc;
  if (rc || !vol) {
    Trace("omvl: %s volume not mounted (0x%x); every sector counts as used\n", KindName(kind), rc);
    return 0;
  }
  FsInfo info;
  if (vol->GetInfo(&info) != 0) return 0;
  if (info.dirty && !metadataOnly) {
    Trace("omvl: %s volume is dirty; every sector counts as used\n", KindName(kind));
    return 0;
  }
  std::vector<uint8_t> bits;
  rc = metadataOnly ? vol->GetMetadataBitmap(&bits) : vol->GetUsedBitmap(&bits);
  if (rc == OMVL::OMVL_E_NO_MEMORY) return rc;
  if (rc) return 0;
  // ForEachRawRun indexes m_bits by cluster without a bounds check, so a bitmap with less than one
  // bit per cluster is refused here. A count so large that the + 7 wraps still fails the last
  // test.
  if (info.clusterSize == 0 || info.clusterSize % m_sector != 0 || info.totalClusters == 0 ||
      bits.size() < (info.totalClusters + 7) / 8 || info.totalClusters > (1ull << 40)) {
    Trace("omvl: %s allocation does not add up; every sector counts as used\n", KindName(kind));
    return 0;
  }
  m_raw = false;
  m_clusterSize = info.clusterSize;
  m_first = static_cast<int64_t>(info.firstClusterOffset);
  m_clusters = info.totalClusters;
  m_bits = std::move(bits);
  m_bits.resize((m_clusters + 7) / 8);
  // Bits behind the last cluster are cleared so that they cannot change the fingerprint: 13
  // clusters take 2 bytes, the second masked with 0x1F.
  if (m_clusters % 8) m_bits.back() &= static_cast<uint8_t>((1u << (m_clusters % 8)) - 1);
  return 0;
}

uint32_t VolumeMap::UnitSize() const {
  if (m_raw) return m_sector;
  // Halved until the offset of cluster 0 is a multiple of it: 4096-byte clusters starting at byte
  // 3072 give 1024.
  uint32_t u = m_clusterSize;
  auto misaligned = [&](uint32_t unit) {
    int64_t r = m_first % static_cast<int64_t>(unit);
    return r != 0;
  };
  while (u > m_sector && misaligned(u)) u /= 2;
  return u;
}

uint64_t VolumeMap::Fingerprint() const {
  if (m_raw) return 0;
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 1099511628211ull;
    }
  };
  mix(static_cast<uint64_t>(m_kind));
  mix(m_clusterSize);
  mix(static_cast<uint64_t>(m_first));
  mix(m_clusters);
  for (uint8_t b : m_bits) {
    h ^= b;
    h *= 1099511628211ull;
  }
  // 0 stands for a raw map, so a digest that happens to be 0 becomes 1.
  return h ? h : 1;
}

void VolumeMap::SetBarriers(const std::vector<ClusterRun>& clusters) {
  m_barriers.clear();
  if (m_raw) return;
  const int64_t cs = m_clusterSize;
  for (const ClusterRun& r : JoinRuns(clusters)) {
    const int64_t a = m_first + static_cast<int64_t>(r.first) * cs;
    const int64_t b = a + static_cast<int64_t>(r.count) * cs;
    // Cluster 0 may lie before the volume: a run ending at or before byte 0 is dropped, one
    // reaching across it is cut to start there.
    if (b > 0) m_barriers.emplace_back(static_cast<uint64_t>(std::max<int64_t>(a, 0)), b);
  }
}

bool VolumeMap::BarrierIn(uint64_t a, uint64_t b) const {
  if (m_barriers.empty() || a >= b) return false;
  // The first barrier that ends after a.
  auto it = std::upper_bound(
      m_barriers.begin(), m_barriers.end(), a,
      [](uint64_t v, const std::pair<uint64_t, uint64_t>& r) { return v < r.second; });
  // Ranges are half-open: against a barrier [4096, 8192), the bytes [0, 4096) give false and [0,
  // 4097) true.
  return it != m_barriers.end() && it->first < b;
}

uint64_t VolumeMap::UsedBytes(uint64_t begin, uint64_t end) const {
  uint64_t total = 0;
  ForEachUsedRun(begin, end, 0, [&](uint64_t a, uint64_t b) { total += b - a; });
  return total;
}

}  // namespace omvl
