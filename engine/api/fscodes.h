// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's file-system codes: the byte `FSType` of a partition
// description, the file-system byte of the format and conversion blocks and
// of partition archives, and the index of the file-system names in logs.
// They are stored and cross the engine API, so every value is binding. The
// file-system driver library counts its kinds differently (omvl::FsKind) and
// hands them over only as its type bits.
#pragma once
#include <cstdint>

enum : uint8_t {
  FS_FAT16 = 0,
  FS_FAT12 = 1,
  FS_FAT32 = 2,
  FS_HPFS = 3,
  FS_NTFS = 4,
  FS_EXT2 = 5,
  FS_LSWAP = 6,
  FS_LSWAP2 = 7,
  FS_EXT3 = 8,
  FS_REISER = 9,
  FS_BACKUP_KIST = 22,
  FS_HFSPLUS = 23,
  FS_EXT4 = 24,
  FS_EXFAT = 25,
  FS_REFS = 26,
  FS_XFS = 27,
};
