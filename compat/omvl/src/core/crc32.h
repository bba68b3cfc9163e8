// SPDX-License-Identifier: GPL-2.0-or-later
// CRC-32 (the zlib polynomial) for the library's own records.
#pragma once
#include <cstddef>
#include <cstdint>

namespace omvl {

uint32_t Crc32(const void* data, size_t length, uint32_t previous = 0);

}  // namespace omvl
