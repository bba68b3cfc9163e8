// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/cryptolibs/src/hashtable.h"

#include "prim/crc32.h"

namespace CRYPTO {

// Binds the shared CRC-32 table by reference, without a copy, and forwards checksums to
// crc32::Compute.
const std::array<uint32_t, 256>& g_pHashTable = crc32::kTable;

uint32_t HashCrc32(const void* data, uint32_t length) { return crc32::Compute(data, length); }

}  // namespace CRYPTO
