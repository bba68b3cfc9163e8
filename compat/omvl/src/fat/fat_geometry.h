// SPDX-License-Identifier: GPL-2.0-or-later
// Where everything of a FAT volume lies, worked out from its boot sector.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace omvl::fat {

enum class FatType : uint8_t { Fat12, Fat16, Fat32 };

// Cluster-count limits: a FAT12 volume has at most 4084 clusters, FAT16
// from 4085 to 65524, FAT32 from 65525 (fewer only on volumes that other
// formatters made and that say FAT32 by their layout).
inline constexpr uint32_t kMaxClusters12 = 4084;
inline constexpr uint32_t kMinClusters16 = 4085;
inline constexpr uint32_t kMaxClusters16 = 65524;
inline constexpr uint32_t kMinClusters32 = 65525;
inline constexpr uint32_t kMaxClusters32 = 0x0FFFFFF5;

struct Geometry {
  FatType type = FatType::Fat16;
  uint32_t bytesPerSector = 512;
  uint32_t sectorsPerCluster = 1;
  uint32_t clusterSize = 512;  // bytes
  uint32_t reservedSectors = 1;
  uint32_t numFats = 2;
  uint32_t rootEntries = 0;     // FAT12/16
  uint32_t rootDirSectors = 0;  // FAT12/16
  uint32_t fatSize = 0;         // sectors of one FAT
  uint64_t totalSectors = 0;
  uint32_t hiddenSectors = 0;
  uint8_t media = 0xF8;
  uint32_t rootCluster = 0;       // FAT32
  uint32_t fsInfoSector = 0;      // FAT32, 0 when none
  uint32_t backupBootSector = 0;  // FAT32, 0 when none
  uint16_t extFlags = 0;          // FAT32
  uint64_t firstDataSector = 0;
  uint32_t clusterCount = 0;  // data clusters, numbered 2..clusterCount+1

  bool fat32() const { return type == FatType::Fat32; }
  uint32_t fatBits() const {
    return type == FatType::Fat12 ? 12 : type == FatType::Fat16 ? 16 : 32;
  }
  uint64_t fatOffset(uint32_t copy) const {
    return (uint64_t(reservedSectors) + uint64_t(copy) * fatSize) * bytesPerSector;
  }
  uint64_t fatBytes() const { return uint64_t(fatSize) * bytesPerSector; }
  uint64_t rootDirOffset() const {
    return (uint64_t(reservedSectors) + uint64_t(numFats) * fatSize) * bytesPerSector;
  }
  uint64_t dataOffset() const { return firstDataSector * bytesPerSector; }
  uint64_t clusterOffset(uint32_t cluster) const {
    return dataOffset() + uint64_t(cluster - 2) * clusterSize;
  }
  uint64_t volumeBytes() const { return totalSectors * bytesPerSector; }
  uint32_t maxCluster() const { return clusterCount + 1; }
  bool validCluster(uint32_t c) const { return c >= 2 && c <= maxCluster(); }
  // Entries (clusters + 2) that the FAT's sectors can hold, within the
  // type's range of cluster numbers.
  uint64_t fatCapacity() const;
  // The one FAT copy that is read; with mirroring off on FAT32 the active one.
  uint32_t activeFat() const;
  bool mirrored() const { return !fat32() || !(extFlags & 0x80); }
};

// Reads the BIOS parameter block of a boot sector. 0 or OMVL_E_UNKNOWN_FS;
// `why`, when given, then says what is wrong.
uint32_t ParseBootSector(const uint8_t* sector, size_t length, Geometry* geometry,
                         std::string* why = nullptr);

// The cluster count and FAT type that a layout gives for totalSectors.
uint32_t ClustersFor(const Geometry& g, uint64_t totalSectors);

}  // namespace omvl::fat
