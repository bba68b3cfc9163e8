// SPDX-License-Identifier: GPL-2.0-or-later
// The standard CRC-32 (ISO-HDLC: reflected polynomial 0xEDB88320, start and
// final complement) that checks key blobs.
#pragma once
#include <array>
#include <cstdint>

namespace CRYPTO {

// The table of prim/crc32.h, under the name the key-blob code uses.
extern const std::array<uint32_t, 256>& g_pHashTable;

// CRC-32 of `length` bytes.
uint32_t HashCrc32(const void* data, uint32_t length);

}  // namespace CRYPTO
