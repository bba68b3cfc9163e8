// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/image/Cobr_ContentReader.h"

// Stands for empty content, where a read succeeds without touching the buffer and sizes are 0, and
// turns byte sizes into block counts.
int Cobr_ContentReader::GetData(uint32_t, void*, _OBR_FILESYSTEM_CURRENT_DATA_INFO*) { return 0; }

uint32_t Cobr_ContentReader::GetSizeInUCHARs(uint32_t*) { return 0; }

uint32_t Cobr_ContentReader::GetSizeInLBs() { return 0; }

uint32_t ObrBlocksForSize(uint32_t low, uint32_t high) {
  // Joining the halves first carries the rounding across them: 2048 bytes give 1 block, 2049 give
  // 2, and 0 gives 0.
  const uint64_t bytes = (static_cast<uint64_t>(high) << 32) | low;
  return static_cast<uint32_t>((bytes + OBR_LB_SIZE - 1) / OBR_LB_SIZE);
}
