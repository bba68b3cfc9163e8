// SPDX-License-Identifier: GPL-2.0-or-later
// What the header of a disk archive says and how large its areas are: the
// container of a whole-disk backup (one partition archive per archived
// partition beside it), of the three small archives of the boot records
// or the partition layout, and of a one-to-one image's free-space archive.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mirel/errorcodes.h"

class CDisk;
class CPartition;
struct _BACKUP_INFO;

// Archive types at header offset 28.
enum class DiskArcType : uint8_t {
  disk = 3,
  mbr = 6,
  firstTrack = 7,
  freeSpace = 9,
  layout = 10,
};

// Reference kinds (low seven bits of the record's role byte).
enum : uint8_t {
  kDiskArcRefDisk = 4,
  kDiskArcRefFreeSpaceOwn = 6,
  kDiskArcRefMbr = 8,
  kDiskArcRefFirstTrack = 9,
  kDiskArcRefFreeSpaceChild = 11,
  kDiskArcRefLayout = 12,
};
// The type byte of the free-space archive's reference in the disk archive.
inline constexpr uint8_t kDiskArcFreeSpaceRefType = 5;

// Part size of a disk archive's own container, in sectors.
inline constexpr uint32_t kDiskArcPartSectors = 0x1FFFFFF;
// The header's counts are one byte each.
inline constexpr uint32_t kDiskArcMaxRefs = 255;

// Which archive a backup block asks for, tested in the order the flags
// rank.
DiskArcType DiskArcTypeOf(const _BACKUP_INFO& info);
uint8_t DiskArcRefKindOf(DiskArcType type);

// The sizes of a disk archive's header.
struct DiskArcSizes {
  uint32_t handleArea = 0;  // H
  uint32_t refBytes = 0;    // R
  uint32_t refCount = 0;    // D, slots of R bytes
  uint32_t comment = 0;     // C
  uint32_t total = 0;       // L
};
// For `archived` archived partitions, a reference of `ownRefBytes` bytes,
// `freeSpaceRef` one more reference and a comment of `comment` bytes; the
// small archives have no references. JRV_E_BAD_PARAMETER when the
// partitions or references do not fit the header's one-byte counts.
JRV_STATUS PlanDiskArcSizes(uint32_t archived, bool smallKind, bool freeSpaceRef,
                            size_t ownRefBytes, uint32_t comment, DiskArcSizes* sizes);

// Whether a backup of the disk stores this item as a partition archive:
// not free space, not the extended partition, and not the hidden backup
// partition or its boot partition unless the settings treat them as any
// other volume.
bool DiskArcIsArchived(CPartition* part);

// The items of the disk in disk order: top-level items, the members of the
// extended partition in its place (the extended partition itself before
// them).
std::vector<CPartition*> DiskArcWalk(CDisk* disk);

// The child archive's parameter block made from the parent's: the parent's
// fixed part, the child's file name behind it, the exclude masks and the
// writers list, then the comment. Empty when the parent block's areas lie
// outside it.
std::vector<uint8_t> BuildChildBackupInfo(const uint8_t* parent, size_t parentBytes,
                                          const char* childName);

// Turns the file name of a copy of the disk archive's reference into the
// free-space archive's name: four characters of the file's name ('.' and
// the end padded with '_'), the disk number, "00" and the extension f00.
// False when the record has no room for it.
bool FormFreeSpaceRefName(void* record, uint32_t diskNumber);
