// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the SCO OpenServer division search. The input is a disk
// image (testsupport/fuzz/fuzzimage.h; option bit 0: 4096-byte sectors);
// the search runs with the 255 x 63 geometry and must never place a
// division outside the disk.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/fdisk/fuzz/fuzzdisk.h"
#include "engine/fdisk/src/sco/scoslices.h"

namespace {
constexpr uint64_t kMaxSectors = 1ull << 32;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vxfuzz::SparseImage image(data, size, kMaxSectors);
  const uint32_t sectorSize = image.options() & fdiskfuzz::kOption4kSectors ? 4096 : 512;
  fdiskfuzz::FuzzDisk disk(&image, sectorSize);
  fdiskfuzz::FuzzMemory mm;
  FDISK::_SLICEDEV_INFO records[4];
  if (FDISK::FindOpenServerSlices(&disk, &mm, 63, 255, records) != 0) return 0;
  const uint64_t diskBytes = disk.Info().TotalSectors * static_cast<uint64_t>(sectorSize);
  uint8_t mbr[512];
  disk.SetBlockSize(512);
  if (disk.ReadBlocks(0, mbr, 1) != 0) return 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const FDISK::_SLICEDEV_INFO& r = records[i];
    if (r.DivisionOffset == 0) continue;
    if (sectorSize != 512) {
      std::fprintf(stderr, "sco_fuzz: slices on a disk of %u-byte sectors\n", sectorSize);
      std::abort();
    }
    const uint64_t start = static_cast<uint64_t>(le::u32(mbr + 446 + 16 * i + 8)) * 512;
    for (uint32_t j = 0; j < FDISK::kScoDivisions; ++j) {
      if (r.Slices[j].Size == 0) continue;
      uint64_t at = 0, length = 0;
      if (!FDISK::ScoSliceExtent(start, r.DivisionOffset, r.Slices[j], &at, &length) ||
          at + length > diskBytes) {
        std::fprintf(stderr, "sco_fuzz: division %u of entry %u leaves the disk\n", j, i);
        std::abort();
      }
    }
  }
  return 0;
}
