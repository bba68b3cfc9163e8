// SPDX-License-Identifier: GPL-2.0-or-later
// The format of an exFAT volume. The new volume holds one FAT, the
// allocation bitmap, the up-case table and a root folder of one cluster
// whose entries name the label, the bitmap and the table. The main boot
// sector is written last: until it is there, nothing takes the half-made
// volume for a file system.
#include "compat/omvl/src/exfat/exfat_format.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/textconv.h"
#include "compat/omvl/src/exfat/exfat_layout.h"
#include "compat/omvl/src/exfat/exfat_upcase.h"
#include "compat/omvl/src/fat/fat_time.h"

namespace omvl::exfat {

using namespace OMVL;

namespace {

constexpr uint64_t kMinVolumeBytes = 1ull << 20;
constexpr uint32_t kZeroChunk = 1u << 20;

uint64_t RoundUp(uint64_t v, uint64_t unit) { return (v + unit - 1) / unit * unit; }
uint64_t CeilDiv(uint64_t v, uint64_t unit) { return (v + unit - 1) / unit; }

bool IsPow2(uint64_t v) { return v && !(v & (v - 1)); }

uint8_t Shift(uint32_t v) {
  uint8_t s = 0;
  while ((1u << s) < v) ++s;
  return s;
}

// The rolling sum of the boot region and of the up-case table: rotate
// right by one, add the byte.
uint32_t Rolling(uint32_t sum, uint8_t byte) {
  return ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + byte;
}

uint32_t WriteZeros(BlockDev& dev, uint64_t offset, uint64_t length) {
  std::vector<uint8_t> zeros(std::min<uint64_t>(length, kZeroChunk), 0);
  while (length) {
    size_t n = size_t(std::min<uint64_t>(length, zeros.size()));
    if (uint32_t rc = dev.write(offset, zeros.data(), n)) return rc;
    offset += n;
    length -= n;
  }
  return 0;
}

// The clusters of the new volume's own structures, in the order they
// follow each other from cluster 2.
struct Placement {
  uint32_t bitmapCluster = kFirstCluster;
  uint32_t bitmapClusters = 0;
  uint64_t bitmapBytes = 0;
  uint32_t upcaseCluster = 0;
  uint32_t upcaseClusters = 0;
  uint32_t rootCluster = 0;
  uint32_t used() const { return bitmapClusters + upcaseClusters + 1; }
};

Placement Place(const Layout& l, size_t upcaseBytes) {
  Placement p;
  p.bitmapBytes = CeilDiv(l.clusterCount, 8);
  p.bitmapClusters = uint32_t(CeilDiv(p.bitmapBytes, l.clusterSize));
  p.upcaseCluster = p.bitmapCluster + p.bitmapClusters;
  p.upcaseClusters = uint32_t(CeilDiv(upcaseBytes, l.clusterSize));
  p.rootCluster = p.upcaseCluster + p.upcaseClusters;
  return p;
}

uint32_t DefaultClusterSize(uint64_t bytes) {
  if (bytes <= (256ull << 20)) return 4096;
  if (bytes <= (32ull << 30)) return 32768;
  return 128 * 1024;
}

// --- the regions, each written on its own ----------------------------------

// The FAT: entries 0 and 1, then one contiguous chain per structure.
uint32_t WriteFat(BlockDev& dev, const Layout& l, const Placement& p) {
  const uint64_t at = uint64_t(l.fatOffset) * l.bytesPerSector;
  const uint64_t length = uint64_t(l.fatLength) * l.bytesPerSector;
  if (uint32_t rc = WriteZeros(dev, at, length)) return rc;
  std::vector<uint8_t> head(RoundUp(uint64_t(p.rootCluster + 1) * 4, l.bytesPerSector), 0);
  le::put<uint32_t>(&head[0], kMediaEntry);
  le::put<uint32_t>(&head[4], kEndOfChain);
  auto chain = [&](uint32_t first, uint32_t count) {
    for (uint32_t c = first; c < first + count; ++c)
      le::put<uint32_t>(&head[size_t(c) * 4], c + 1 == first + count ? kEndOfChain : c + 1);
  };
  chain(p.bitmapCluster, p.bitmapClusters);
  chain(p.upcaseCluster, p.upcaseClusters);
  chain(p.rootCluster, 1);
  return dev.write(at, head.data(), head.size());
}

uint32_t WriteBitmap(BlockDev& dev, const Layout& l, const Placement& p) {
  std::vector<uint8_t> bits(size_t(p.bitmapClusters) * l.clusterSize, 0);
  for (uint32_t i = 0; i < p.used(); ++i) bits[i / 8] |= uint8_t(1u << (i % 8));
  return dev.write(l.ClusterOffset(p.bitmapCluster), bits.data(), bits.size());
}

uint32_t WriteUpCase(BlockDev& dev, const Layout& l, const Placement& p,
                     const std::vector<uint8_t>& table) {
  std::vector<uint8_t> clusters(size_t(p.upcaseClusters) * l.clusterSize, 0);
  std::memcpy(clusters.data(), table.data(), table.size());
  return dev.write(l.ClusterOffset(p.upcaseCluster), clusters.data(), clusters.size());
}

uint32_t WriteRoot(BlockDev& dev, const Layout& l, const Placement& p, const std::u16string& label,
                   const std::vector<uint8_t>& table) {
  std::vector<uint8_t> root(l.clusterSize, 0);
  size_t at = 0;
  if (!label.empty()) {
    LabelEntry e{};
    e.type = kEntryLabel;
    e.characterCount = uint8_t(label.size());
    for (size_t i = 0; i < label.size(); ++i) e.label[i] = uint16_t(label[i]);
    std::memcpy(&root[at], &e, sizeof e);
    at += sizeof e;
  }
  BitmapEntry b{};
  b.type = kEntryBitmap;
  b.firstCluster = p.bitmapCluster;
  b.dataLength = p.bitmapBytes;
  std::memcpy(&root[at], &b, sizeof b);
  at += sizeof b;
  UpCaseEntry u{};
  u.type = kEntryUpCase;
  uint32_t sum = 0;
  for (uint8_t byte : table) sum = Rolling(sum, byte);
  u.tableChecksum = sum;
  u.firstCluster = p.upcaseCluster;
  u.dataLength = table.size();
  std::memcpy(&root[at], &u, sizeof u);
  return dev.write(l.ClusterOffset(p.rootCluster), root.data(), root.size());
}

// One boot region: the boot sector, eight extended boot sectors with their
// signature, the OEM parameters and a reserved sector left empty, and the
// checksum sector.
std::vector<uint8_t> BootRegion(const Layout& l, const Placement& p, const FormatOptions& o,
                                uint32_t serial) {
  const uint32_t bps = l.bytesPerSector;
  std::vector<uint8_t> region(size_t(kBootRegionSectors) * bps, 0);
  BootSector b{};
  b.jump[0] = 0xEB;
  b.jump[1] = 0x76;
  b.jump[2] = 0x90;
  std::memcpy(b.fsName, "EXFAT   ", 8);
  b.partitionOffset = o.hiddenSectors;
  b.volumeLength = l.volumeSectors;
  b.fatOffset = l.fatOffset;
  b.fatLength = l.fatLength;
  b.clusterHeapOffset = l.heapOffset;
  b.clusterCount = l.clusterCount;
  b.rootCluster = p.rootCluster;
  b.serial = serial;
  b.revision = 0x0100;
  b.volumeFlags = 0;
  b.bytesPerSectorShift = Shift(bps);
  b.sectorsPerClusterShift = Shift(l.sectorsPerCluster());
  b.numberOfFats = 1;
  b.driveSelect = 0x80;
  b.percentInUse = uint8_t(uint64_t(p.used()) * 100 / l.clusterCount);
  std::memset(b.bootCode, 0xF4, sizeof b.bootCode);  // halt, should anything boot it
  b.signature = 0xAA55;
  std::memcpy(region.data(), &b, sizeof b);
  for (uint32_t s = 1; s <= 8; ++s)
    le::put<uint32_t>(&region[size_t(s + 1) * bps - 4], 0xAA550000u);
  // The checksum leaves out the volume flags and the percent in use, which
  // change while the volume lives.
  uint32_t sum = 0;
  for (size_t i = 0; i < size_t(11) * bps; ++i) {
    if (i == 106 || i == 107 || i == 112) continue;
    sum = Rolling(sum, region[i]);
  }
  for (size_t i = size_t(11) * bps; i < region.size(); i += 4) le::put<uint32_t>(&region[i], sum);
  return region;
}

}  // namespace

bool ChooseLayout(uint64_t sectors, uint32_t bps, uint32_t clusterSize, Layout* l) {
  if (bps < 512 || bps > 4096 || !IsPow2(bps)) return false;
  if (!IsPow2(clusterSize) || clusterSize < bps || clusterSize > (1u << kMaxClusterShift))
    return false;
  if (sectors * bps < kMinVolumeBytes) return false;
  const uint32_t spc = clusterSize / bps;
  l->bytesPerSector = bps;
  l->clusterSize = clusterSize;
  l->volumeSectors = sectors;
  l->fatOffset = uint32_t(RoundUp(kMinFatOffset, spc));
  if (l->fatOffset >= sectors) return false;
  // A FAT sized for every cluster after it is large enough once the heap
  // takes its own room too.
  uint64_t count = std::min<uint64_t>((sectors - l->fatOffset) / spc, kMaxClusters);
  uint64_t fatLength = CeilDiv((count + kFirstCluster) * 4, bps);
  uint64_t heap = RoundUp(l->fatOffset + fatLength, spc);
  if (heap >= sectors || heap > UINT32_MAX || fatLength > UINT32_MAX) return false;
  count = std::min<uint64_t>((sectors - heap) / spc, kMaxClusters);
  l->fatLength = uint32_t(fatLength);
  l->heapOffset = uint32_t(heap);
  l->clusterCount = uint32_t(count);
  // Room for the bitmap, the up-case table, the root folder and a cluster
  // of data.
  Placement p = Place(*l, UpCaseTable().size());
  return count > p.used();
}

bool FormatClusterLimits(uint64_t bytes, uint32_t bps, uint32_t* minCluster, uint32_t* maxCluster,
                         uint32_t* cluster) {
  if (!bps || bps < 512 || bps > 4096 || !IsPow2(bps)) return false;
  const uint64_t sectors = bytes / bps;
  Layout l;
  uint32_t lo = bps;
  while (lo < (1u << kMaxClusterShift) && !ChooseLayout(sectors, bps, lo, &l)) lo <<= 1;
  if (!ChooseLayout(sectors, bps, lo, &l)) return false;
  uint32_t hi = 1u << kMaxClusterShift;
  while (hi > lo && !ChooseLayout(sectors, bps, hi, &l)) hi >>= 1;
  *minCluster = lo;
  *maxCluster = hi;
  *cluster = std::clamp(DefaultClusterSize(bytes), lo, hi);
  return true;
}

uint32_t FormatVolume(BlockDev& dev, const FormatOptions& o) {
  const uint32_t bps = dev.sectorSize();
  std::u16string label;
  if (!Utf8ToUtf16(o.label, &label) || label.size() > kLabelChars) return OMVL_E_BAD_PARAMETER;
  uint32_t clusterSize = o.clusterSize;
  if (!clusterSize) {
    uint32_t lo = 0, hi = 0;
    if (!FormatClusterLimits(dev.size(), bps, &lo, &hi, &clusterSize)) return OMVL_E_BAD_PARAMETER;
  }
  Layout l;
  if (!ChooseLayout(dev.size() / (bps ? bps : 1), bps, clusterSize, &l))
    return OMVL_E_BAD_PARAMETER;
  const std::vector<uint8_t>& table = UpCaseTable();
  const Placement p = Place(l, table.size());
  uint32_t serial = uint32_t(o.serial);
  if (!serial) {
    uint64_t t = fat::NowTicks();
    serial = uint32_t(t ^ (t >> 32));
    if (!serial) serial = 1;
  }

  // The old boot sector goes first, so that a cut format leaves no
  // earlier file system that points into the half-written regions.
  if (uint32_t rc = WriteZeros(dev, 0, uint64_t(kMinFatOffset) * bps)) return rc;
  if (uint32_t rc = dev.flush()) return rc;
  if (uint32_t rc = WriteFat(dev, l, p)) return rc;
  if (uint32_t rc = WriteBitmap(dev, l, p)) return rc;
  if (uint32_t rc = WriteUpCase(dev, l, p, table)) return rc;
  if (uint32_t rc = WriteRoot(dev, l, p, label, table)) return rc;
  const std::vector<uint8_t> region = BootRegion(l, p, o, serial);
  if (uint32_t rc = dev.write(uint64_t(kBackupBootSector) * bps, region.data(), region.size()))
    return rc;
  if (uint32_t rc = dev.flush()) return rc;
  if (uint32_t rc = dev.write(0, region.data(), region.size())) return rc;
  return dev.flush();
}

}  // namespace omvl::exfat
