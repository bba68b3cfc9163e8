// SPDX-License-Identifier: GPL-2.0-or-later
// The MBR disk of the boot-record and extended-partition archive tests, as
// sfdisk makes it: an NTFS primary partition, then an extended partition
// holding three logical partitions of 100 MiB, each behind its own
// extended boot record, and free space behind them.
#pragma once
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/stub1/tests/scan_fixture.h"
#include "testsupport/command.h"

namespace mbrlogicals {

// Sectors of the disk; the extended partition's start; the free space
// inside it behind the third logical partition.
inline constexpr uint64_t kSectors = 1048576;
inline constexpr uint64_t kExtStart = 206848;
inline constexpr uint64_t kFreeStart = 827392;

// Makes the disk at `image`; "" or what went wrong.
inline std::string Make(const std::string& image) {
  int st = 0;
  const std::string q = vxtest::ShellQuote(image);
  const std::string out =
      vxscan::Sh("rm -f " + q + " && truncate -s " + std::to_string(kSectors * 512) + " " + q +
                     " && printf 'label: dos\\n,100M,7\\n,,E\\n,100M,83\\n,100M,83\\n,100M,c\\n' | "
                     "sfdisk -q --no-reread --no-tell-kernel " +
                     q,
                 &st);
  return st == 0 ? std::string() : "sfdisk: " + out;
}

// The sectors of `image` from `sector` on.
inline std::vector<uint8_t> ReadAt(const std::string& image, uint64_t sector, uint64_t count) {
  std::vector<uint8_t> out(count * 512);
  std::ifstream in(image, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(sector * 512));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return out;
}

// The extended boot records of an MBR disk, in chain order, read by hand.
inline std::vector<uint64_t> EbrChain(const std::string& image) {
  std::vector<uint64_t> chain;
  uint64_t base = 0, at = 0;
  for (int guard = 0; guard < 64; ++guard) {
    const std::vector<uint8_t> s = ReadAt(image, at, 1);
    uint64_t next = 0;
    for (int e = 0; e < 4; ++e) {
      const uint8_t* entry = &s[446 + 16 * e];
      if (entry[4] == 5 || entry[4] == 15) {
        uint32_t lba = 0;
        std::memcpy(&lba, entry + 8, 4);
        next = (base ? base : 0) + lba;
      }
    }
    if (!next) break;
    if (!base) base = next;
    chain.push_back(next);
    at = next;
  }
  return chain;
}

}  // namespace mbrlogicals
