// SPDX-License-Identifier: GPL-2.0-or-later
// The standard CRC-32 of the hash service (ISO-HDLC, the same as zlib's
// crc32), by way of the tree's one CRC-32 (prim/crc32.h).
#pragma once
#include <cstdint>

// The 256-entry reflected table of polynomial 0xEDB88320.
const uint32_t* CRCinit();

// Continues `previous` (0 to start) over `length` bytes: passing the CRC of
// a first piece continues it over the next one.
uint32_t CRCget(const void* data, uint32_t length, uint32_t previous);
