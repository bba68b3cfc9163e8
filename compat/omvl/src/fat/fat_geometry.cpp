// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/fat/fat_geometry.h"

#include <cstring>

#include "compat/omvl/omvl_errors.h"
#include "compat/omvl/src/fat/fat_layout.h"

namespace omvl::fat {
namespace {

bool PowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

}  // namespace

uint64_t Geometry::fatCapacity() const {
  uint64_t entries = fatBytes() * 8 / fatBits();
  uint64_t limit = type == FatType::Fat12   ? kMaxClusters12 + 2
                   : type == FatType::Fat16 ? kMaxClusters16 + 2
                                            : uint64_t(kMaxClusters32) + 2;
  return entries < limit ? entries : limit;
}

uint32_t Geometry::activeFat() const {
  if (mirrored()) return 0;
  uint32_t active = extFlags & 0x0F;
  return active < numFats ? active : 0;
}

uint32_t ClustersFor(const Geometry& g, uint64_t totalSectors) {
  if (totalSectors <= g.firstDataSector) return 0;
  uint64_t n = (totalSectors - g.firstDataSector) / g.sectorsPerCluster;
  return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(n);
}

uint32_t ParseBootSector(const uint8_t* s, size_t length, Geometry* out) {
  using OMVL::OMVL_E_UNKNOWN_FS;
  if (length < 512) return OMVL_E_UNKNOWN_FS;
  BootCommon b;
  std::memcpy(&b, s, sizeof b);
  // A jump instruction starts every FAT boot sector that DOS or Windows
  // would accept.
  if (!(s[0] == 0xEB && s[2] == 0x90) && s[0] != 0xE9) return OMVL_E_UNKNOWN_FS;
  if (std::memcmp(b.oemName, "NTFS    ", 8) == 0 || std::memcmp(b.oemName, "EXFAT   ", 8) == 0)
    return OMVL_E_UNKNOWN_FS;
  Geometry g;
  g.bytesPerSector = b.bytesPerSector;
  if (g.bytesPerSector < 512 || g.bytesPerSector > 4096 || !PowerOfTwo(g.bytesPerSector))
    return OMVL_E_UNKNOWN_FS;
  if (g.bytesPerSector > length) return OMVL_E_UNKNOWN_FS;
  g.sectorsPerCluster = b.sectorsPerCluster;
  if (!PowerOfTwo(g.sectorsPerCluster)) return OMVL_E_UNKNOWN_FS;
  g.clusterSize = g.sectorsPerCluster * g.bytesPerSector;
  if (g.clusterSize > 65536) return OMVL_E_UNKNOWN_FS;
  g.reservedSectors = b.reservedSectors;
  g.numFats = b.numFats;
  if (g.reservedSectors == 0 || g.numFats == 0 || g.numFats > 4) return OMVL_E_UNKNOWN_FS;
  g.media = b.media;
  if (g.media != 0xF0 && g.media < 0xF8) return OMVL_E_UNKNOWN_FS;
  g.hiddenSectors = b.hiddenSectors;
  g.totalSectors = uint16_t(b.totalSectors16) ? uint16_t(b.totalSectors16) : uint32_t(b.totalSectors32);
  g.rootEntries = b.rootEntries;

  uint16_t fat16 = b.fatSize16;
  bool fat32Layout = fat16 == 0;
  if (fat32Layout) {
    Boot32 b32;
    std::memcpy(&b32, s, sizeof b32);
    g.fatSize = b32.fatSize32;
    if (g.fatSize == 0 || g.rootEntries != 0 || uint16_t(b32.version) != 0) return OMVL_E_UNKNOWN_FS;
    g.rootCluster = b32.rootCluster;
    g.fsInfoSector = b32.fsInfoSector;
    g.backupBootSector = b32.backupBootSector;
    g.extFlags = b32.extFlags;
    if (g.fsInfoSector == 0xFFFF || g.fsInfoSector >= g.reservedSectors) g.fsInfoSector = 0;
    if (g.backupBootSector == 0xFFFF || g.backupBootSector + 3 > g.reservedSectors)
      g.backupBootSector = 0;
  } else {
    g.fatSize = fat16;
    if (g.rootEntries == 0) return OMVL_E_UNKNOWN_FS;
  }
  g.rootDirSectors = uint32_t((uint64_t(g.rootEntries) * kDirEntrySize + g.bytesPerSector - 1) /
                              g.bytesPerSector);
  g.firstDataSector =
      uint64_t(g.reservedSectors) + uint64_t(g.numFats) * g.fatSize + g.rootDirSectors;
  if (g.totalSectors <= g.firstDataSector) return OMVL_E_UNKNOWN_FS;
  uint64_t clusters = (g.totalSectors - g.firstDataSector) / g.sectorsPerCluster;
  if (clusters == 0 || clusters > kMaxClusters32) return OMVL_E_UNKNOWN_FS;
  g.clusterCount = uint32_t(clusters);
  if (fat32Layout) {
    g.type = FatType::Fat32;
  } else {
    g.type = g.clusterCount <= kMaxClusters12 ? FatType::Fat12 : FatType::Fat16;
    if (g.clusterCount > kMaxClusters16) return OMVL_E_UNKNOWN_FS;
  }
  // Every data cluster needs its FAT entry.
  if (uint64_t(g.clusterCount) + 2 > g.fatBytes() * 8 / g.fatBits()) return OMVL_E_UNKNOWN_FS;
  if (g.fat32() && !g.validCluster(g.rootCluster)) return OMVL_E_UNKNOWN_FS;
  *out = g;
  return 0;
}

}  // namespace omvl::fat
