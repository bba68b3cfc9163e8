// SPDX-License-Identifier: GPL-2.0-or-later
// Putting entries back into the mirror slots of a hybrid MBR: the slots
// named take the entries given, everything else in sector 0 (the boot
// code, the disk signature, the other slots) stays as it is, and the
// sector is written only where a slot differs. The caller forms the
// entries from its model; the sector's bytes are the library's.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/fdisk/diskrwblock.h"
#include "engine/api/fdisk/mbrsector.h"

namespace FDISK {

// One mirror slot (0 to 3) and the entry it is to hold.
struct HybridSlotEntry {
  uint32_t slot = 0;
  MbrPartitionEntry entry{};
};

struct HybridSlotsOptions {
  // false: sector 0 is read and compared, never written (a caller whose
  // writes are only simulated).
  bool write = true;
};

// Reads sector 0 of the disk, puts the count entries into their slots and
// writes the sector back when any slot differs; *changed says whether one
// did. A transfer's failure is returned as the block device gave it.
uint32_t PutHybridSlots(CDiskRWBlock* disk, const HybridSlotEntry* entries, size_t count,
                        const HybridSlotsOptions& options, bool* changed);

}  // namespace FDISK
