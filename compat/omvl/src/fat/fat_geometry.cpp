// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/fat/fat_geometry.h"

#include <cstring>
#include <string>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/fat/fat_layout.h"

namespace omvl::fat {
namespace {

// Turns a boot sector into a Geometry and answers questions about FAT capacity, the FAT in use and
// cluster counts. ParseBootSector checks each field before the arithmetic that relies on it, so
// sector and cluster sizes are known to be powers of two before anything is divided by them. It
// fills a local Geometry and copies it out only when every check has passed. The type follows from
// the 16-bit FAT size and the cluster count, not from the type text in the sector.
bool PowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

}  // namespace

// Counts entries, including the two reserved ones, so it is 2 more than the usable clusters.
// Division drops a partial entry: 512 bytes of FAT12 hold 4096 / 12 = 341.
uint64_t Geometry::fatCapacity() const {
  uint64_t entries = fatBytes() * 8 / fatBits();
  uint64_t limit = type == FatType::Fat12   ? kMaxClusters12 + 2
                   : type == FatType::Fat16 ? kMaxClusters16 + 2
                                            : uint64_t(kMaxClusters32) + 2;
  return entries < limit ? entries : limit;
}

// Without mirroring, the low four bits of extFlags name the FAT in use. An index beyond numFats
// falls back to 0: with 2 FATs, 1 is taken but 3 gives 0.
uint32_t Geometry::activeFat() const {
  if (mirrored()) return 0;
  uint32_t active = extFlags & 0x0F;
  return active < numFats ? active : 0;
}

// A partial cluster at the end is dropped: 2880 sectors with data from sector 39 and 4 sectors per
// cluster give 710. Whether the FAT has entries for them is left to the caller.
uint32_t ClustersFor(const Geometry& g, uint64_t totalSectors) {
  if (totalSectors <= g.firstDataSector) return 0;
  uint64_t n = (totalSectors - g.firstDataSector) / g.sectorsPerCluster;
  return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(n);
}

uint32_t ParseBootSector(const uint8_t* s, size_t length, Geometry* out, std::string* why) {
  using OMVL::OMVL_E_UNKNOWN_FS;
  // The reason text is optional; the error code is the same for every failure.
  auto fail = [why](const std::string& text) {
    if (why) *why = text;
    return OMVL_E_UNKNOWN_FS;
  };
  if (length < 512) return fail("the boot sector is shorter than 512 bytes");
  BootCommon b;
  std::memcpy(&b, s, sizeof b);
  // A jump instruction starts every FAT boot sector that DOS or Windows
  // would accept.
  if (!(s[0] == 0xEB && s[2] == 0x90) && s[0] != 0xE9) return fail("no jump instruction");
  if (std::memcmp(b.oemName, "NTFS    ", 8) == 0 || std::memcmp(b.oemName, "EXFAT   ", 8) == 0)
    return fail("another file system's boot sector");
  Geometry g;
  g.bytesPerSector = b.bytesPerSector;
  if (g.bytesPerSector < 512 || g.bytesPerSector > 4096 || !PowerOfTwo(g.bytesPerSector))
    return fail("bytes per sector " + std::to_string(g.bytesPerSector) + " is not valid");
  if (g.bytesPerSector > length) return fail("the boot sector was not read whole");
  g.sectorsPerCluster = b.sectorsPerCluster;
  if (!PowerOfTwo(g.sectorsPerCluster))
    return fail("sectors per cluster " + std::to_string(g.sectorsPerCluster) + " is not valid");
  g.clusterSize = g.sectorsPerCluster * g.bytesPerSector;
  if (g.clusterSize > 65536) return fail("clusters larger than 64 KiB");
  g.reservedSectors = b.reservedSectors;
  g.numFats = b.numFats;
  if (g.reservedSectors == 0) return fail("no reserved sectors");
  if (g.numFats == 0 || g.numFats > 4)
    return fail("the number of FATs " + std::to_string(g.numFats) + " is not valid");
  g.media = b.media;
  if (g.media != 0xF0 && g.media < 0xF8) return fail("the media descriptor is not valid");
  g.hiddenSectors = b.hiddenSectors;
  g.totalSectors =
      uint16_t(b.totalSectors16) ? uint16_t(b.totalSectors16) : uint32_t(b.totalSectors32);
  g.rootEntries = b.rootEntries;

  uint16_t fat16 = b.fatSize16;
  bool fat32Layout = fat16 == 0;
  if (fat32Layout) {
    Boot32 b32;
    std::memcpy(&b32, s, sizeof b32);
    g.fatSize = b32.fatSize32;
    if (g.fatSize == 0) return fail("the FAT size is 0");
    if (g.rootEntries != 0) return fail("a FAT32 layout with a fixed root folder");
    if (uint16_t(b32.version) != 0) return fail("an unknown FAT32 version");
    g.rootCluster = b32.rootCluster;
    g.fsInfoSector = b32.fsInfoSector;
    g.backupBootSector = b32.backupBootSector;
    g.extFlags = b32.extFlags;
    // The information and backup sectors are optional, so a position outside the reserved area
    // becomes 0, meaning none, instead of failing the parse. A backup at sector 6 needs at least 9
    // reserved sectors.
    if (g.fsInfoSector == 0xFFFF || g.fsInfoSector >= g.reservedSectors) g.fsInfoSector = 0;
    if (g.backupBootSector == 0xFFFF || g.backupBootSector + 3 > g.reservedSectors)
      g.backupBootSector = 0;
  } else {
    g.fatSize = fat16;
    if (g.rootEntries == 0) return fail("no root folder entries");
  }
  // Rounded up, so a partly filled last sector still belongs to the root folder. FAT32 has 0
  // entries here and gets 0 sectors.
  g.rootDirSectors =
      uint32_t((uint64_t(g.rootEntries) * kDirEntrySize + g.bytesPerSector - 1) / g.bytesPerSector);
  g.firstDataSector =
      uint64_t(g.reservedSectors) + uint64_t(g.numFats) * g.fatSize + g.rootDirSectors;
  if (g.totalSectors <= g.firstDataSector) return fail("no room for data after the FATs");
  uint64_t clusters = (g.totalSectors - g.firstDataSector) / g.sectorsPerCluster;
  if (clusters == 0 || clusters > kMaxClusters32) return fail("the cluster count is not valid");
  g.clusterCount = uint32_t(clusters);
  if (fat32Layout) {
    g.type = FatType::Fat32;
  } else {
    g.type = g.clusterCount <= kMaxClusters12 ? FatType::Fat12 : FatType::Fat16;
    if (g.clusterCount > kMaxClusters16) return fail("too many clusters for FAT16");
  }
  // Every data cluster needs its FAT entry.
  if (uint64_t(g.clusterCount) + 2 > g.fatBytes() * 8 / g.fatBits())
    return fail("the FAT is too small for the clusters");
  // Must come after clusterCount and type are set, as the valid range depends on the count.
  if (g.fat32() && !g.validCluster(g.rootCluster))
    return fail("the root folder cluster is not valid");
  *out = g;
  return 0;
}

}  // namespace omvl::fat
