// SPDX-License-Identifier: GPL-2.0-or-later
// Crc32Calculator: the reflected table-driven CRC-32 for any reversed
// polynomial (0xEDB88320 for the common CRC-32, 0x82F63B78 for CRC-32C),
// with a form that counts a record's own checksum field as zero bytes. The
// arithmetic is the tree's one CRC-32 (prim/crc32.h); this class gives the
// image formats their interface to it.
// Formats build their table once and keep it for the life of the process.
#pragma once
#include <cstdint>

namespace VIM {

class Crc32Calculator {
 public:
  static void GenerateCrc32Table(uint32_t polynomial, uint32_t* table);
  // crc 0 starts; a previous result continues over more data.
  static uint32_t CalcucateChecksum(const uint32_t* table, const void* data, uint32_t length,
                                    uint32_t crc);
  // Bytes whose address lies in [hole, hole + holeLength) count as zeros.
  static uint32_t CalcucateChecksum(const uint32_t* table, const void* data, uint32_t length,
                                    const void* hole, uint32_t holeLength, uint32_t crc);
};

}  // namespace VIM
