// SPDX-License-Identifier: GPL-2.0-or-later
// Bits of the partition information record (_PARTITION_INFO) beyond its
// state word (PINFO_*, with the record in actblocks_part.h): the format types
// offered and the request flags a caller sets.
#pragma once
#include <cstdint>

#include "engine/api/actblocks_part.h"

// Format types offered (formatTypes): bit n for the kinds below.
enum : uint32_t {
  FMT_BIT_FAT16 = 0,
  FMT_BIT_FAT32 = 1,
  FMT_BIT_NTFS = 3,
  FMT_BIT_EXT2 = 4,
  FMT_BIT_LSWAP = 5,
  FMT_BIT_LSWAP2 = 6,
  FMT_BIT_EXT3 = 7,
  FMT_BIT_HFSPLUS = 9,
  FMT_BIT_EXT4 = 10,
  FMT_BIT_EXFAT = 11,
  FMT_BIT_REFS = 12,
  FMT_BIT_XFS = 13,
};

// Request flags (requestFlags) that the partition code reads.
enum : uint32_t {
  PREQ_EXT_MIN_BY_MEMBERS = 0x80,   // extended: the minimum is the members' sizes
  PREQ_EXT_MIN_BY_MINSIZE = 0x100,  // extended: the minimum is GetMinSize
  PREQ_HIDDEN_TYPE = 1u << 25,      // report the hidden form of the type byte
};

// The device code of a free block or an entry in error.
inline constexpr uint16_t kNoDeviceCode = 0x100;
