// SPDX-License-Identifier: GPL-2.0-or-later
// The FAT type bytes of an MBR entry that name one file system in several
// forms. The engine picks the plainest form the partition's size and
// place allow (0x04 for a FAT16 volume of up to 32 MiB, 0x06 or 0x0B inside
// the first 1024 cylinders, 0x0E or 0x0C, reached by LBA, beyond); a form
// that reaches further (0x06 for 0x04, 0x0E for either, 0x0C for 0x0B) is
// right wherever the partition lies. A copy that its source gave such a
// form keeps it, so that systems and loaders read the table as it was.
#pragma once
#include <cstdint>

namespace fatentry {
inline constexpr uint8_t kFat16Small = 0x04, kFat16 = 0x06, kFat16Lba = 0x0E, kFat32 = 0x0B,
                         kFat32Lba = 0x0C;
}  // namespace fatentry

// Whether `type` serves a partition as well as `picked`, the form the
// engine chose for it.
constexpr bool FatTypeServesAs(uint8_t type, uint8_t picked) {
  using namespace fatentry;
  switch (picked) {
    case kFat16Small:
      return type == kFat16 || type == kFat16Lba;
    case kFat16:
      return type == kFat16Lba;
    case kFat32:
      return type == kFat32Lba;
    default:
      return false;
  }
}
