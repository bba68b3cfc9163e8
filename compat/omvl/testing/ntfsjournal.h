// SPDX-License-Identifier: GPL-2.0-or-later
// A journal as Windows leaves it when it stops without a clean shutdown:
// restart pages ($LogFile's first two pages) with a log client in use and
// no "volume is clean" flag, which ntfs-3g refuses to write over without
// recovering first. For tests of what the library does with such volumes.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "prim/byteorder.h"

namespace omvltesting {

// One restart page of 4 KiB for a $LogFile of `logFileSize` bytes; it
// goes at offsets 0 and 4096 of the file.
inline std::vector<uint8_t> UncleanRestartPage(uint64_t logFileSize) {
  std::vector<uint8_t> page(4096, 0);
  uint8_t* p = page.data();
  std::memcpy(p, "RSTR", 4);
  le::put<uint16_t>(p + 4, 0x1E);   // update sequence array offset
  le::put<uint16_t>(p + 6, 9);      // 1 + 4096 / 512
  le::put<uint32_t>(p + 16, 4096);  // system page size
  le::put<uint32_t>(p + 20, 4096);  // log page size
  le::put<uint16_t>(p + 24, 0x30);  // restart area offset
  le::put<uint16_t>(p + 26, 1);     // version 1.1
  le::put<uint16_t>(p + 28, 1);
  uint8_t* ra = p + 0x30;
  le::put<uint64_t>(ra + 0, 0x12345);  // current LSN
  le::put<uint16_t>(ra + 8, 1);        // log clients
  le::put<uint16_t>(ra + 10, 0xFFFF);  // free list: none
  le::put<uint16_t>(ra + 12, 0);       // in use: client 0
  le::put<uint16_t>(ra + 14, 0);       // flags: not clean
  uint32_t bits = 0;
  for (uint64_t s = logFileSize; s; s >>= 1) ++bits;
  le::put<uint32_t>(ra + 16, 67 - bits);
  le::put<uint16_t>(ra + 20, 0x40 + 0xA0);  // restart area length
  le::put<uint16_t>(ra + 22, 0x40);         // client array offset
  le::put<uint64_t>(ra + 24, logFileSize);
  le::put<uint16_t>(ra + 36, 0x30);  // log record header length
  le::put<uint16_t>(ra + 38, 0x40);  // log page data offset
  uint8_t* client = ra + 0x40;
  le::put<uint16_t>(client + 16, 0xFFFF);  // previous client
  le::put<uint16_t>(client + 18, 0xFFFF);  // next client
  le::put<uint32_t>(client + 28, 8);       // name length in bytes
  for (int i = 0; i < 4; ++i) le::put<uint16_t>(client + 32 + 2 * i, "NTFS"[i]);
  // Multi-sector protection: each sector's last word carries the number.
  le::put<uint16_t>(p + 0x1E, 1);
  for (int s = 1; s <= 8; ++s) le::put<uint16_t>(p + s * 512 - 2, 1);
  return page;
}

}  // namespace omvltesting
