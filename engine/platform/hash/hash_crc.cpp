// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/hash/hash_crc.h"

#include "prim/crc32.h"

// Passes the hash service's CRC calls to crc32; null data leaves the running value unchanged.
const uint32_t* CRCinit() { return crc32::kTable.data(); }

uint32_t CRCget(const void* data, uint32_t length, uint32_t previous) {
  if (!data) return previous;
  return crc32::Compute(data, length, previous);
}
