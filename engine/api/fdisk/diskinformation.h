// SPDX-License-Identifier: GPL-2.0-or-later
// The description of a disk that a disk block device hands out (control
// code 513). It crosses the library boundary as a buffer of fixed size, so
// its byte layout is binding.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

namespace FDISK {

enum : uint32_t {
  DISK_MEDIA_REMOVABLE = 11,  // removable media other than floppy
  DISK_MEDIA_FIXED = 12,      // fixed hard disk
};

#pragma pack(push, 1)
struct DISK_INFORMATION {
  le::U64 Cylinders;
  le::U32 MediaType;  // DISK_MEDIA_*
  le::U32 TracksPerCylinder;
  le::U32 SectorsPerTrack;
  le::U32 BytesPerSector;
  le::U64 TotalSectors;
  le::U32 DiskNumber;  // index of the disk in the engine's disk table
  // Owned by the disk block: the engine's blocks keep drive-parameter flag
  // bit 2 here (0 or 1). The library neither reads nor writes it.
  uint8_t Flag;
  uint8_t Reserved[3];
  char Model[80];         // zero-terminated
  char FirmwareRev[8];    // may start with blanks, not always terminated
  char SerialNumber[20];  // may start with blanks, not always terminated
};
#pragma pack(pop)

static_assert(sizeof(DISK_INFORMATION) == 148);
static_assert(offsetof(DISK_INFORMATION, MediaType) == 8);
static_assert(offsetof(DISK_INFORMATION, TracksPerCylinder) == 12);
static_assert(offsetof(DISK_INFORMATION, BytesPerSector) == 20);
static_assert(offsetof(DISK_INFORMATION, TotalSectors) == 24);
static_assert(offsetof(DISK_INFORMATION, DiskNumber) == 32);
static_assert(offsetof(DISK_INFORMATION, Flag) == 36);
static_assert(offsetof(DISK_INFORMATION, Model) == 40);
static_assert(offsetof(DISK_INFORMATION, FirmwareRev) == 120);
static_assert(offsetof(DISK_INFORMATION, SerialNumber) == 128);

}  // namespace FDISK
