// SPDX-License-Identifier: GPL-2.0-or-later
// The library's file-system type bits (what control code 1 answers and what
// the engine passes to FormatFs, CheckFs and the size functions) and the
// drivers' FsKind values, turned into each other.
#pragma once
#include <cstdint>

#include "compat/omvl/src/fsdriver.h"

namespace omvl {

inline constexpr uint32_t FSTYPE_NTFS = 0x2, FSTYPE_FAT16 = 0x4, FSTYPE_FAT32 = 0x8,
                          FSTYPE_EXFAT = 0x10, FSTYPE_HFSPLUS = 0x20, FSTYPE_EXT = 0x40,
                          FSTYPE_FAT12 = 0x200, FSTYPE_ANY = 0xFFFFFFFF;

// 0 for FsKind::Unknown.
uint32_t TypeBitsOf(FsKind kind);
// The kind a format of these type bits makes; FsKind::Unknown for bits that
// name no single kind we know (the ext bit names three).
FsKind KindOfTypeBits(uint32_t bits);
// The file system's own short name ("fat32", "hfsplus", "ext4", ...); the
// engine tells ext2/3/4 apart by it.
const char* KindName(FsKind kind);
bool IsFatKind(FsKind kind);
// The file system's name as users know it ("NTFS", "FAT32", "HFS+", ...).
const char* DisplayName(FsKind kind);

}  // namespace omvl
