// SPDX-License-Identifier: GPL-2.0-or-later
// Which bytes of a volume hold something: the file system's used clusters
// where its driver can tell them, everything otherwise ("raw"). Moves and
// copies use it to leave free space alone. Everything outside the cluster
// area (boot sectors, tables in front of cluster 0, backup headers behind
// the last cluster) always counts as used.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "compat/omvl/src/core/tailcut.h"
#include "compat/omvl/src/fsdriver.h"

namespace omvl {

class BlockDev;

class VolumeMap {
 public:
  // Learns the allocation through the volume's driver (read-only). A volume
  // that no driver reads, whose driver gives no bitmap, or that is marked
  // dirty (its bitmap may lag behind its files) becomes raw. Fails only
  // when memory runs out.
  uint32_t Load(BlockDev& dev);
  // The file system's own structures only (GetMetadataBitmap); raw when
  // the driver cannot tell them. A dirty volume's structures are still its
  // structures, so dirt does not make the map raw here.
  uint32_t LoadMetadata(BlockDev& dev);
  void SetRaw(uint64_t bytes, uint32_t sectorSize);

  // Clusters that close runs are never joined across: a copy that carries
  // the free space between two runs along would write over what lies at
  // their places (data placed there ahead of a move).
  void SetBarriers(const std::vector<ClusterRun>& clusters);

  bool raw() const { return m_raw; }
  FsKind kind() const { return m_kind; }
  // The allocation as the driver gave it (one bit per cluster), its
  // cluster size and the byte offset of cluster 0; empty and 0 for raw.
  const std::vector<uint8_t>& bits() const { return m_bits; }
  uint64_t clusters() const { return m_clusters; }
  uint32_t clusterSize() const { return m_clusterSize; }
  int64_t firstCluster() const { return m_first; }
  uint64_t size() const { return m_size; }
  // A power of two, at least a sector, in which clusters and the start of
  // cluster 0 line up.
  uint32_t UnitSize() const;
  // A digest of the allocation (0 for raw), to tell whether a bitmap read
  // again later is the same.
  uint64_t Fingerprint() const;

  // Calls fn(begin, end) for each run of used bytes inside [begin, end),
  // rounded out to whole sectors; runs less than `gap` bytes apart are
  // joined (copying a little free space costs less than another transfer).
  template <typename F>
  void ForEachUsedRun(uint64_t begin, uint64_t end, uint64_t gap, F&& fn) const;
  uint64_t UsedBytes(uint64_t begin, uint64_t end) const;

 private:
  uint32_t LoadFrom(BlockDev& dev, bool metadataOnly);
  bool ClusterUsed(uint64_t i) const { return (m_bits[i / 8] >> (i % 8)) & 1; }
  // Whether a barrier lies in the bytes [a, b).
  bool BarrierIn(uint64_t a, uint64_t b) const;
  // Calls fn for each run of used bytes before rounding and joining.
  template <typename F>
  void ForEachRawRun(uint64_t begin, uint64_t end, F&& fn) const;

  bool m_raw = true;
  FsKind m_kind = FsKind::Unknown;
  uint64_t m_size = 0;
  uint32_t m_sector = 512;
  uint32_t m_clusterSize = 0;
  int64_t m_first = 0;  // byte offset of cluster 0; may lie before the volume
  uint64_t m_clusters = 0;
  std::vector<uint8_t> m_bits;
  std::vector<std::pair<uint64_t, uint64_t>> m_barriers;  // byte ranges, sorted
};

template <typename F>
void VolumeMap::ForEachRawRun(uint64_t begin, uint64_t end, F&& fn) const {
  if (begin >= end) return;
  if (m_raw) {
    fn(begin, end);
    return;
  }
  const int64_t cs = m_clusterSize;
  const int64_t areaBegin = m_first;
  const int64_t areaEnd = m_first + static_cast<int64_t>(m_clusters) * cs;
  const int64_t b = static_cast<int64_t>(begin), e = static_cast<int64_t>(end);
  // In front of cluster 0.
  if (b < areaBegin) fn(begin, static_cast<uint64_t>(std::min(e, areaBegin)));
  // The clusters.
  int64_t lo = std::max(b, areaBegin), hi = std::min(e, areaEnd);
  if (lo < hi) {
    uint64_t i = static_cast<uint64_t>((lo - areaBegin) / cs);
    uint64_t last = static_cast<uint64_t>((hi - 1 - areaBegin) / cs);
    while (i <= last) {
      if ((i % 8) == 0 && i + 8 <= last + 1 && m_bits[i / 8] == 0) {
        i += 8;
        continue;
      }
      if (!ClusterUsed(i)) {
        ++i;
        continue;
      }
      uint64_t j = i;
      while (j + 1 <= last && ClusterUsed(j + 1)) ++j;
      int64_t ra = std::max(lo, areaBegin + static_cast<int64_t>(i) * cs);
      int64_t rb = std::min(hi, areaBegin + static_cast<int64_t>(j + 1) * cs);
      fn(static_cast<uint64_t>(ra), static_cast<uint64_t>(rb));
      i = j + 1;
    }
  }
  // Behind the last cluster.
  if (e > areaEnd) fn(static_cast<uint64_t>(std::max(b, areaEnd)), end);
}

template <typename F>
void VolumeMap::ForEachUsedRun(uint64_t begin, uint64_t end, uint64_t gap, F&& fn) const {
  bool open = false;
  uint64_t ra = 0, rb = 0;
  ForEachRawRun(begin, end, [&](uint64_t a, uint64_t b) {
    a = std::max(begin, a / m_sector * m_sector);
    b = std::min(end, (b + m_sector - 1) / m_sector * m_sector);
    if (a >= b) return;
    if (open && a <= rb + gap && !BarrierIn(rb, a)) {
      rb = std::max(rb, b);
      return;
    }
    if (open) fn(ra, rb);
    open = true;
    ra = a;
    rb = b;
  });
  if (open) fn(ra, rb);
}

}  // namespace omvl
