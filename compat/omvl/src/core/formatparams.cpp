// SPDX-License-Identifier: GPL-2.0-or-later
// Sizes and cluster sizes of new file systems. A driver that formats a
// kind answers for it; FAT, whose limits are fixed by its cluster counts,
// also has rules of our own for drivers that leave the question open.
#include <algorithm>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/core/fskinds.h"
#include "compat/omvl/src/fsdriver.h"

namespace omvl {
namespace {

// Cluster counts that make each FAT kind.
constexpr uint64_t kFat12Max = 4084, kFat16Min = 4085, kFat16Max = 65524, kFat32Min = 65525,
                   kFat32Max = 0x0FFFFFF5;
constexpr uint32_t kFatMaxCluster = 32768;

struct FatLayout {
  uint32_t reservedSectors;
  uint32_t rootEntries;
  uint32_t fatBitsTimes2;  // bits per entry times 2 (FAT12 takes 1.5 bytes)
};

// Generous where formatters differ (reserved sectors, root entries), so
// that a size computed here holds the clusters whoever formats it.
FatLayout LayoutOf(FsKind kind) {
  switch (kind) {
    case FsKind::Fat12:
      return {8, 512, 24};
    case FsKind::Fat16:
      return {8, 512, 32};
    default:
      return {32, 0, 64};
  }
}

uint64_t FatSectors(FsKind kind, uint64_t clusters, uint32_t sectorSize) {
  uint64_t bytes = ((clusters + 2) * LayoutOf(kind).fatBitsTimes2 / 2 + 7) / 8;
  return (bytes + sectorSize - 1) / sectorSize;
}

// Data clusters that fit on a volume with this cluster size (two FATs).
uint64_t FatClustersFor(FsKind kind, uint64_t sectors, uint32_t sectorSize, uint32_t cluster) {
  FatLayout l = LayoutOf(kind);
  uint64_t spc = cluster / sectorSize;
  uint64_t rootSectors = (uint64_t(l.rootEntries) * 32 + sectorSize - 1) / sectorSize;
  if (sectors <= l.reservedSectors + rootSectors) return 0;
  uint64_t avail = sectors - l.reservedSectors - rootSectors;
  uint64_t n = avail / spc;
  // The FATs take room from the data; shrink the count until both fit.
  while (n > 0 && 2 * FatSectors(kind, n, sectorSize) + n * spc > avail) {
    uint64_t over = 2 * FatSectors(kind, n, sectorSize) + n * spc - avail;
    n -= std::max<uint64_t>(1, over / spc / 2);
  }
  return n;
}

bool FatCountFits(FsKind kind, uint64_t n) {
  switch (kind) {
    case FsKind::Fat12:
      return n >= 1 && n <= kFat12Max;
    case FsKind::Fat16:
      return n >= kFat16Min && n <= kFat16Max;
    default:
      return n >= kFat32Min && n <= kFat32Max;
  }
}

// The cluster size Microsoft's tables choose for a size (bytes).
uint32_t FatPreferred(FsKind kind, uint64_t bytes) {
  const uint64_t MiB = 1 << 20;
  if (kind == FsKind::Fat32) {
    if (bytes <= 260 * MiB) return 512;
    if (bytes <= 8192 * MiB) return 4096;
    if (bytes <= 16384 * MiB) return 8192;
    if (bytes <= 32768 * MiB) return 16384;
    return 32768;
  }
  if (kind == FsKind::Fat16) {
    if (bytes <= 16 * MiB) return 1024;
    if (bytes <= 128 * MiB) return 2048;
    if (bytes <= 256 * MiB) return 4096;
    if (bytes <= 512 * MiB) return 8192;
    if (bytes <= 1024 * MiB) return 16384;
    return 32768;
  }
  return 512;
}

bool FatParams(FsKind kind, uint64_t bytes, uint32_t sectorSize, uint32_t* minC, uint32_t* maxC,
               uint32_t* cluster) {
  uint64_t sectors = bytes / sectorSize;
  uint32_t lo = 0, hi = 0;
  for (uint32_t c = sectorSize; c <= kFatMaxCluster; c *= 2) {
    if (!FatCountFits(kind, FatClustersFor(kind, sectors, sectorSize, c))) continue;
    if (!lo) lo = c;
    hi = c;
  }
  if (!lo) return false;
  *minC = lo;
  *maxC = hi;
  uint32_t want = std::clamp(std::max(FatPreferred(kind, bytes), sectorSize), lo, hi);
  // Between lo and hi every size fits, so the clamped choice does as well.
  *cluster = want;
  return true;
}

uint32_t FatMinSize(FsKind kind, uint32_t sectorSize, uint32_t clusterSize, uint64_t data,
                    uint64_t* bytes) {
  FatLayout l = LayoutOf(kind);
  uint64_t n = data;
  if (kind == FsKind::Fat16) n = std::max<uint64_t>(n, kFat16Min);
  if (kind == FsKind::Fat32) n = std::max<uint64_t>(n, kFat32Min);
  if (kind == FsKind::Fat12) n = std::clamp<uint64_t>(n, 1, kFat12Max);
  if (!FatCountFits(kind, n)) return OMVL::OMVL_E_NOT_SUPPORTED;
  uint64_t rootSectors = (uint64_t(l.rootEntries) * 32 + sectorSize - 1) / sectorSize;
  // Formatters that align the tables and the data area to clusters lose a
  // few clusters to padding: allow for eight.
  uint64_t sectors = l.reservedSectors + rootSectors + 2 * FatSectors(kind, n, sectorSize) +
                     (n + 8) * (clusterSize / sectorSize);
  *bytes = sectors * sectorSize;
  return 0;
}

bool ValidSectorSize(uint32_t s) { return s >= 512 && s <= 4096 && !(s & (s - 1)); }

}  // namespace
}  // namespace omvl

namespace OMVL {

uint32_t GetFsMinSize(uint32_t fsType, uint16_t sectorSize, uint32_t clusterSize, uint32_t clusters,
                      uint32_t /*arg5*/, uint32_t /*arg6*/, uint64_t* sectors) {
  if (!sectors) return OMVL_E_BAD_PARAMETER;
  *sectors = 0;
  if (!omvl::ValidSectorSize(sectorSize) || clusterSize < sectorSize || clusterSize % sectorSize)
    return OMVL_E_BAD_PARAMETER;
  omvl::FsKind kind = omvl::KindOfTypeBits(fsType);
  if (kind == omvl::FsKind::Unknown) return OMVL_E_NOT_SUPPORTED;
  uint64_t bytes = 0;
  uint32_t rc = OMVL_E_NOT_SUPPORTED;
  for (const omvl::FsDriver* d : omvl::Drivers()) {
    if (!d->MinFormatSize) continue;
    rc = d->MinFormatSize(kind, sectorSize, clusterSize, clusters, &bytes);
    if (rc != OMVL_E_NOT_SUPPORTED) break;
  }
  if (rc == OMVL_E_NOT_SUPPORTED && omvl::IsFatKind(kind))
    rc = omvl::FatMinSize(kind, sectorSize, clusterSize, clusters, &bytes);
  if (rc) return rc;
  *sectors = (bytes + sectorSize - 1) / sectorSize;
  return 0;
}

bool GetFsFormatParameters(uint32_t fsType, uint64_t sectors, uint16_t sectorSize,
                           const OptFormat* /*options*/, IMessage* /*msg*/,
                           t_FormatParams* params) {
  if (!params || !omvl::ValidSectorSize(sectorSize) || sectors == 0) return false;
  omvl::FsKind kind = omvl::KindOfTypeBits(fsType);
  if (kind == omvl::FsKind::Unknown) return false;
  if (sectors > UINT64_MAX / sectorSize) return false;
  uint64_t bytes = sectors * sectorSize;
  uint32_t lo = 0, hi = 0, pick = 0;
  bool ok = false;
  for (const omvl::FsDriver* d : omvl::Drivers()) {
    if (!d->FormatParams) continue;
    if ((ok = d->FormatParams(kind, bytes, sectorSize, &lo, &hi, &pick))) break;
  }
  if (!ok && omvl::IsFatKind(kind)) ok = omvl::FatParams(kind, bytes, sectorSize, &lo, &hi, &pick);
  if (!ok || !lo || lo > hi || pick < lo || pick > hi) return false;
  params->minClusterSize = lo;
  params->maxClusterSize = hi;
  params->clusterSize = pick;
  return true;
}

void FormatSizeGb(uint64_t bytes, uint32_t* gigabytes, uint32_t* hundredths) {
  const uint64_t GiB = 1ull << 30;
  uint64_t whole = bytes / GiB;
  uint64_t rest = bytes % GiB;
  if (gigabytes) *gigabytes = static_cast<uint32_t>(std::min<uint64_t>(whole, UINT32_MAX));
  if (hundredths) *hundredths = static_cast<uint32_t>(rest * 100 / GiB);
}

}  // namespace OMVL
