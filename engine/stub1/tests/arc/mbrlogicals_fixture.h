// SPDX-License-Identifier: GPL-2.0-or-later
// The MBR disk of the boot-record and extended-partition archive tests, as
// sfdisk makes it: an NTFS primary partition, then an extended partition
// holding three logical partitions of 100 MiB, each behind its own
// extended boot record, and free space behind them.
#pragma once
#include <string>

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

}  // namespace mbrlogicals
