// SPDX-License-Identifier: GPL-2.0-or-later
// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320) as the GPT uses it.
#include "engine/fdisk/src/gptdisk.h"

namespace FDISK {

namespace {

struct CrcTable {
  uint32_t v[256];
  constexpr CrcTable() : v() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      v[i] = c;
    }
  }
};

constexpr CrcTable s_CRCTable;

inline uint32_t Step(uint32_t crc, uint8_t byte) {
  return s_CRCTable.v[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

}  // namespace

uint32_t CalculateCrc32(const void* data, uint32_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t rest = length % 8; rest; --rest) crc = Step(crc, *p++);
  for (uint32_t blocks = length / 8; blocks; --blocks, p += 8) {
    crc = Step(crc, p[0]);
    crc = Step(crc, p[1]);
    crc = Step(crc, p[2]);
    crc = Step(crc, p[3]);
    crc = Step(crc, p[4]);
    crc = Step(crc, p[5]);
    crc = Step(crc, p[6]);
    crc = Step(crc, p[7]);
  }
  return ~crc;
}

}  // namespace FDISK
