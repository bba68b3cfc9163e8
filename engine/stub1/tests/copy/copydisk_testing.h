// SPDX-License-Identifier: GPL-2.0-or-later
// What the disk-copy tests share: an extent of sectors as the tables name
// it, and a fixture that plans a request on the model only and runs it
// with writes allowed for just that call.
#pragma once
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/diskfacet/diskfacetxml.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/copy/copydiskplan.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/windemo.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace vxcopy {

// The hidden-sector field (offset 0x1C) of the NTFS volume at that sector
// of the image, in its boot sector and in the boot sector's copy behind
// the volume, as xxd reads them: what a Windows loader takes for the
// volume's place on the disk.
struct HiddenSectors {
  uint64_t boot = 0, backup = 0;
};
inline HiddenSectors NtfsHiddenSectors(const std::string& image, uint64_t start) {
  const auto field = [&image](uint64_t byte) -> uint64_t {
    const std::string hex = vxscan::Trim(vxscan::Sh("xxd -s " + std::to_string(byte + 0x1C) +
                                                    " -l 4 -e '" + image + "' | awk '{print $2}'"));
    return hex.empty() ? ~0ull : std::stoull(hex, nullptr, 16);
  };
  const std::vector<uint8_t> boot = vxscan::ReadAt(image, start * 512, 512);
  if (boot.size() != 512) return {};
  const uint64_t volumeSectors = le::get<uint64_t>(&boot[0x28]);
  return {field(start * 512), field((start + volumeSectors) * 512)};
}

// The demo disk with a Windows installation (vxscan::MakeWindowsDemo) at
// image, its MBR then naming no active partition; "" or what went wrong.
inline std::string MakeWindowsDemoWithoutActive(const std::string& image) {
  std::string made = vxscan::MakeWindowsDemo("", image);
  if (!made.empty()) return made;
  for (int slot = 0; slot < 4; ++slot)
    vxscan::Sh("printf '\\0' | dd of='" + image + "' bs=1 seek=" + std::to_string(446 + 16 * slot) +
               " conv=notrunc status=none");
  return "";
}

// The source: 256 MiB, primaries of 40 MiB at 1 MiB and 41 MiB, an
// extended partition of 101 MiB behind them with logicals of 40 MiB, each
// behind a 1 MiB gap for its extended boot record, and free space after.
inline constexpr uint64_t kSourceMib = 256, kVolume = 81920;
inline constexpr uint64_t kStarts[] = {2048, 83968, 167936, 251904};
inline constexpr uint64_t kExtendedStart = 165888;

// The source image with a different file on each volume; "" or what failed.
inline std::string MakeMbrSourceWithLogicals(const std::string& image) {
  int st = 0;
  std::string out = vxscan::Sh("truncate -s " + std::to_string(kSourceMib) + "M '" + image +
                                   "' && printf 'label: dos\\nunit: sectors\\n"
                                   "start=2048, size=81920, type=c, bootable\\n"
                                   "start=83968, size=81920, type=c\\n"
                                   "start=165888, size=206848, type=5\\n"
                                   "start=167936, size=81920, type=c\\n"
                                   "start=251904, size=81920, type=c\\n' | sfdisk -q '" +
                                   image + "'",
                               &st);
  if (st != 0) return "sfdisk: " + out;
  // The same commands for each volume: its start in sectors in S, in
  // bytes in B.
  const std::string each =
      "mkfs.fat -F 32 -s 1 --offset $S -h $S \"$I\" $K "
      "&& head -c 200000 /dev/urandom > \"$I.file\" && mmd -i \"$I@@$B\" ::/dir "
      "&& mcopy -i \"$I@@$B\" \"$I.file\" ::/dir/data.bin && rm -f \"$I.file\"";
  for (uint64_t start : kStarts) {
    std::string command = "S=" + std::to_string(start);
    command += " B=" + std::to_string(start * 512);
    command += " K=" + std::to_string(kVolume / 2);
    command += " I='" + image + "'; ";
    command += each;
    out = vxscan::Sh(command, &st);
    if (st != 0) return "mkfs.fat/mtools: " + out;
  }
  return {};
}

constexpr int32_t kCopyDiskEx = 30;

// A run of sectors: its first and how many.
struct Extent {
  uint64_t start = 0, size = 0;
  uint64_t end() const { return start + size - 1; }
  bool operator==(const Extent& o) const { return start == o.start && size == o.size; }
};
inline std::ostream& operator<<(std::ostream& os, const Extent& e) {
  return os << e.start << "+" << e.size;
}

class CopyDiskTest : public vxscan::ScanTest {
 protected:
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  // The facet the planner makes of the request, on the model only, handed
  // to `read` when there is one; each step's answer is checked.
  void WithPlannedFacet(std::vector<uint8_t> block,
                        const std::function<void(const FDISK::DISK_PARTITIONING_FACET&)>& read) {
    auto* r = reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block.data());
    CDisk *from = nullptr, *to = nullptr;
    EXPECT_EQ(CopyDisk_CheckParams(man_, r, static_cast<uint32_t>(block.size()), &from, &to),
              JRV_OK);
    if (!from || !to) return;
    DISK_PARTITIONING_CALCULATE_OPTIONS o{};
    FDISK::DISK_PARTITIONING_FACET* facet = nullptr;
    EXPECT_EQ(CopyDisk_PrepareParams(man_, r, from, to, &o, &facet), JRV_OK);
    FDISK::DISK_PARTITIONING_FACET* planned = nullptr;
    if (facet) {
      EXPECT_EQ(FDISK::CopyDisk_CalculatePartitioning(
                    OMVL_GetMemoryManager(), facet, o.bResizeProportionaly != 0, true,
                    o.bAlignPartitions != 0, o.newStart, o.newSize, &o.geometry,
                    o.dstFirstUsableSector, o.dstLastUsableSector, &planned),
                0u);
    }
    if (planned) read(*planned);
    diskfacet::FreeFacet(facet);
    diskfacet::FreeFacet(planned);
  }

  // The disk-copy action on the request, with writes allowed for it alone.
  JRV_STATUS Copy(std::vector<uint8_t>* block) {
    CBaseObj::m_writeEnable = 1;
    const JRV_STATUS rc =
        man_->ActCodes(kCopyDiskEx, block->data(), static_cast<uint32_t>(block->size()));
    CBaseObj::m_writeEnable = 0;
    return rc;
  }

  std::string source_, target_;
};

}  // namespace vxcopy
