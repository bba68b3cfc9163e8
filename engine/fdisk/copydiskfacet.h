// SPDX-License-Identifier: GPL-2.0-or-later
// The description of a disk's partitioning that the copy-disk planner takes
// and gives: the disk's geometry, then one entry per partition or free
// block in disk order. It crosses the library boundary as one block whose
// byte layout the copy engine relies on.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

namespace FDISK {

#pragma pack(push, 1)
struct _GEOMETRY {
  le::U64 Cylinders;
  le::U32 TracksPerCylinder;  // traced as Heads
  le::U32 SectorsPerTrack;    // traced as TrackSize
  le::U32 BytesPerSector;
  le::U64 TotalSectors;
};

// One partition or free block; positions and sizes in sectors.
struct DISK_PARTITIONING_ENTRY {
  le::U64 Start;
  le::U64 Size;
  le::U64 MinSize;  // smallest length the contents allow
  le::U64 MaxSize;  // largest length allowed
  uint8_t Prm;      // primary, otherwise logical
  uint8_t Fre;      // free block
  uint8_t Frm;      // formatted
  uint8_t Rsz;      // resizable
  le::U32 FTp;      // file-system type code, copied through
  le::U32 CSz;      // cluster size, copied through
  uint8_t Tag[8];   // the caller's identifier, copied through
  // The planner's working fields, cleared when planning starts.
  le::U64 StartCylinder;
  le::U64 CylinderCount;
  le::U64 Offset;  // of the start inside its first cylinder
  le::U64 PlannedSize;
  uint8_t PinnedMin;
  uint8_t PinnedMax;
};

struct DISK_PARTITIONING_FACET {
  _GEOMETRY Geometry;
  le::U32 PartitionsNumber;
  uint8_t bExtendedPresents;
  le::U64 ExtendedStart;
  le::U64 ExtendedSize;
  DISK_PARTITIONING_ENTRY Entries[1];

  DISK_PARTITIONING_ENTRY& Entry(uint32_t i) {
    return reinterpret_cast<DISK_PARTITIONING_ENTRY*>(reinterpret_cast<uint8_t*>(this) + 49)[i];
  }
  const DISK_PARTITIONING_ENTRY& Entry(uint32_t i) const {
    return reinterpret_cast<const DISK_PARTITIONING_ENTRY*>(reinterpret_cast<const uint8_t*>(this) +
                                                            49)[i];
  }
};
#pragma pack(pop)

static_assert(sizeof(_GEOMETRY) == 28);
static_assert(offsetof(_GEOMETRY, BytesPerSector) == 16);
static_assert(sizeof(DISK_PARTITIONING_ENTRY) == 86);
static_assert(offsetof(DISK_PARTITIONING_ENTRY, Prm) == 32);
static_assert(offsetof(DISK_PARTITIONING_ENTRY, FTp) == 36);
static_assert(offsetof(DISK_PARTITIONING_ENTRY, Tag) == 44);
static_assert(offsetof(DISK_PARTITIONING_ENTRY, StartCylinder) == 52);
static_assert(offsetof(DISK_PARTITIONING_ENTRY, PinnedMin) == 84);
static_assert(offsetof(DISK_PARTITIONING_FACET, PartitionsNumber) == 28);
static_assert(offsetof(DISK_PARTITIONING_FACET, ExtendedStart) == 33);
static_assert(offsetof(DISK_PARTITIONING_FACET, Entries) == 49);

inline constexpr size_t DiskPartitioningFacetSize(uint32_t entries) {
  return offsetof(DISK_PARTITIONING_FACET, Entries) +
         sizeof(DISK_PARTITIONING_ENTRY) * (entries ? entries : 1);
}

}  // namespace FDISK
