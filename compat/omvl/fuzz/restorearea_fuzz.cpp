// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the restore area's reader: a disk image
// (testsupport/fuzz/fuzzimage.h) whose sector 8 is where the engine looks
// for the area, whatever its header says. Each file the header names is
// opened and read, its first sectors, its last and one past its end;
// nothing may be read outside the disk.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "compat/omvl/fuzz/fuzzservices.h"
#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "testsupport/fuzz/fuzzblock.h"

namespace {

constexpr uint64_t kMaxSectors = (16ull << 20) / 512;
constexpr uint64_t kAreaSector = 8;
constexpr uint32_t kMaxFiles = 64;
constexpr uint32_t kSectorsRead = 64;

using Disk = vxfuzz::SparseBlock<OMVL::CRWBlock>;

void ReadFile(OMVL::CRWBlock* file) {
  const uint64_t blocks = file->GetNumberOfBlocks();
  const uint32_t size = file->GetBlockSize();
  if (size == 0 || size > 65536) return;
  std::vector<uint8_t> buffer(size_t{size} * kSectorsRead);
  file->ReadBlocks(0, buffer.data(),
                   static_cast<uint32_t>(std::min<uint64_t>(blocks, kSectorsRead)));
  if (blocks) file->ReadBlocks(blocks - 1, buffer.data(), 1);
  file->ReadBlocks(blocks, buffer.data(), 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vxfuzz::SparseImage image(data, size, kMaxSectors);
  if (image.sectors() <= kAreaSector) return 0;
  Disk disk(&image, 512, true);
  OMVL::ARCH_HDR* header = nullptr;
  const uint64_t start = kAreaSector + (image.options() & 7);
  if (OMVL::QueryRestore(&disk, omvlfuzz::Memory(), start, &header) != 0 || !header) return 0;
  uint32_t files = 0;
  __builtin_memcpy(&files, reinterpret_cast<const uint8_t*>(header) + 24, sizeof files);
  for (uint32_t i = 0; i < std::min(files, kMaxFiles); ++i) {
    OMVL::CRWBlock* file = nullptr;
    if (OMVL::CreateArcRwBlock(&disk, omvlfuzz::Memory(), start, i, header, &file) != 0) continue;
    ReadFile(file);
    OMVL::DestroyArcRwBlock(file);
  }
  return 0;
}
