// SPDX-License-Identifier: GPL-2.0-or-later
// The boot loader of one disk given to another by a disk copy: the code of
// sector 0 and the sectors behind it, while the target keeps its own table.
#pragma once
#include <cstdint>

#include "engine/api/fdisk/sectordevice.h"

namespace FDISK {

struct BootLoaderCopy {
  // How much of the source is copied, from its byte 0: at least sector 0's
  // code and table, or nothing is written.
  uint64_t bytes = 0;
  // The source's disk signature goes too (the target takes the source's
  // identity); else the target keeps its own.
  bool diskSignature = false;
};

// Reads the sectors that hold copy.bytes of the source and of the target,
// puts the source's bytes over the target's (the target's table and boot
// signature stay: a source without a signature never takes away the
// target's table) and writes the target's sectors back in one transfer.
// The devices' statuses; FDISK_E_NO_MEMORY without room for the sectors.
uint32_t CopyBootLoader(CSectorDevice& source, CSectorDevice& target, const BootLoaderCopy& copy);

}  // namespace FDISK
