// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/core/fskinds.h"

namespace omvl {

uint32_t TypeBitsOf(FsKind kind) { return LibraryTypeBits(kind); }

FsKind KindOfTypeBits(uint32_t bits) {
  switch (bits) {
    case FSTYPE_FAT12:
      return FS_FAT12;
    case FSTYPE_FAT16:
      return FS_FAT16;
    case FSTYPE_FAT32:
      return FS_FAT32;
    case FSTYPE_EXFAT:
      return FS_EXFAT;
    case FSTYPE_NTFS:
      return FS_NTFS;
    case FSTYPE_HFSPLUS:
      return FS_HFSPLUS;
    default:
      return FS_UNKNOWN;
  }
}

const char* KindName(FsKind kind) {
  switch (kind) {
    case FS_FAT12:
      return "fat12";
    case FS_FAT16:
      return "fat16";
    case FS_FAT32:
      return "fat32";
    case FS_EXFAT:
      return "exfat";
    case FS_NTFS:
      return "ntfs";
    case FS_HFSPLUS:
      return "hfsplus";
    case FS_HFSX:
      return "hfsx";
    case FS_EXT2:
      return "ext2";
    case FS_EXT3:
      return "ext3";
    case FS_EXT4:
      return "ext4";
    default:
      return "unknown";
  }
}

const char* DisplayName(FsKind kind) {
  switch (kind) {
    case FS_FAT12:
      return "FAT12";
    case FS_FAT16:
      return "FAT16";
    case FS_FAT32:
      return "FAT32";
    case FS_EXFAT:
      return "exFAT";
    case FS_NTFS:
      return "NTFS";
    case FS_HFSPLUS:
      return "HFS+";
    case FS_HFSX:
      return "HFSX";
    case FS_EXT2:
      return "ext2";
    case FS_EXT3:
      return "ext3";
    case FS_EXT4:
      return "ext4";
    default:
      return "unknown";
  }
}

bool IsFatKind(FsKind kind) { return kind == FS_FAT12 || kind == FS_FAT16 || kind == FS_FAT32; }

}  // namespace omvl
