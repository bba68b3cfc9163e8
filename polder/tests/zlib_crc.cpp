// SPDX-License-Identifier: GPL-2.0-or-later
// zlib's CRC-32 as an outside opinion on the check values the library
// computes through its own CRC (a unit of its own: zlib's crc32 function
// and the library's crc32 namespace cannot meet in one file).
#include <zlib.h>

#include <cstddef>
#include <cstdint>

uint32_t ZlibCrc32(const uint8_t* data, size_t length) {
  return static_cast<uint32_t>(::crc32(0, data, static_cast<uInt>(length)));
}
