// SPDX-License-Identifier: GPL-2.0-or-later
// What the partition-layout archive of a GPT disk holds: sector 0 and the
// GPT's sectors in front of the partitions, and as many at the disk's end
// for the backup GPT.
#pragma once
#include <cstdint>

// H: the GPT's header and the whole sectors that `entries` 128-byte
// entries fill, for sectors of `sectorSize` bytes (not 0).
uint64_t GptTableSectors(uint32_t sectorSize, uint32_t entries);
