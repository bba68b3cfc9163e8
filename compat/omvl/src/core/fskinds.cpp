// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/core/fskinds.h"

namespace omvl {

// Ties the library's file-system type bits to the drivers' FsKind values and gives kinds their two
// sorts of name. The functions keep no state, and the switches end in a default, so a value they
// don't know gives an answer rather than an error. The names are string literals, which callers
// may keep but not free.
uint32_t TypeBitsOf(FsKind kind) { return LibraryTypeBits(kind); }

// Matches the whole value, not single bits: FAT16 and FAT32 together (0x4 | 0x8 = 0xC) give
// Unknown. Hfsx and the ext kinds never come out of here.
FsKind KindOfTypeBits(uint32_t bits) {
  switch (bits) {
    case FSTYPE_FAT12:
      return FsKind::Fat12;
    case FSTYPE_FAT16:
      return FsKind::Fat16;
    case FSTYPE_FAT32:
      return FsKind::Fat32;
    case FSTYPE_EXFAT:
      return FsKind::ExFat;
    case FSTYPE_NTFS:
      return FsKind::Ntfs;
    case FSTYPE_HFSPLUS:
      return FsKind::HfsPlus;
    default:
      return FsKind::Unknown;
  }
}

const char* KindName(FsKind kind) {
  switch (kind) {
    case FsKind::Fat12:
      return "fat12";
    case FsKind::Fat16:
      return "fat16";
    case FsKind::Fat32:
      return "fat32";
    case FsKind::ExFat:
      return "exfat";
    case FsKind::Ntfs:
      return "ntfs";
    case FsKind::HfsPlus:
      return "hfsplus";
    case FsKind::Hfsx:
      return "hfsx";
    case FsKind::Ext2:
      return "ext2";
    case FsKind::Ext3:
      return "ext3";
    case FsKind::Ext4:
      return "ext4";
    default:
      return "unknown";
  }
}

// For showing to people; code that compares names uses the lower-case KindName.
const char* DisplayName(FsKind kind) {
  switch (kind) {
    case FsKind::Fat12:
      return "FAT12";
    case FsKind::Fat16:
      return "FAT16";
    case FsKind::Fat32:
      return "FAT32";
    case FsKind::ExFat:
      return "exFAT";
    case FsKind::Ntfs:
      return "NTFS";
    case FsKind::HfsPlus:
      return "HFS+";
    case FsKind::Hfsx:
      return "HFSX";
    case FsKind::Ext2:
      return "ext2";
    case FsKind::Ext3:
      return "ext3";
    case FsKind::Ext4:
      return "ext4";
    default:
      return "unknown";
  }
}

bool IsFatKind(FsKind kind) {
  return kind == FsKind::Fat12 || kind == FsKind::Fat16 || kind == FsKind::Fat32;
}

}  // namespace omvl
