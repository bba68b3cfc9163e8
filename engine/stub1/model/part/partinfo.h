// SPDX-License-Identifier: GPL-2.0-or-later
// Bits of the partition information record (_PARTITION_INFO) beyond those
// the action blocks name: the state word, the format types offered and the
// request flags a caller sets.
#pragma once
#include <cstdint>

#include "engine/api/actblocks_part.h"

// State flags (stateFlags); bits 0 to 4 are in actblocks_part.h.
enum : uint64_t {
  PINFO_SUPPORTED = 1ull << 5,
  PINFO_FREE = 1ull << 6,
  PINFO_ERROR = 1ull << 7,
  PINFO_SYSTEM = 1ull << 9,
  PINFO_DYNAMIC = 1ull << 10,
  PINFO_OEM = 1ull << 11,
  PINFO_GPT = 1ull << 12,
  PINFO_APT = 1ull << 13,
  PINFO_LVM = 1ull << 14,
  PINFO_LBA = 1ull << 15,
  PINFO_RETAINED = 1ull << 16,
  PINFO_PHYSICAL_ONLINE = 1ull << 17,
  PINFO_MSR = 1ull << 18,
  PINFO_DIRTY = 1ull << 19,
  PINFO_BITLOCKER = 1ull << 20,
  PINFO_BITLOCKER_UNLOCKED = 1ull << 21,
  PINFO_CS_LOGICAL = 1ull << 24,
  PINFO_CS_PHYSICAL = 1ull << 25,
};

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
