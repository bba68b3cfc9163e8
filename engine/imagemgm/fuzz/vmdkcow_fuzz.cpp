// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target for the ESX COW extent header: the input is the extent
// file, its first bytes the header. The grain tables are bound through it
// and grains are looked up across the directory (the first ones, the last
// ones the header claims, and some beyond), then one entry is recorded,
// all in memory.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/imagemgm/fuzz/memimage.h"
#include "engine/imagemgm/src/vmdk/vmdkgraintable.h"

namespace {

constexpr uint64_t kMaxFileBytes = 16ull << 20;

void LookUp(VIM::VMDKGrainTable& table, uint64_t grain) {
  uint8_t entry[4] = {};
  uint32_t tableIndex = 0, directoryEntry = 0;
  (void)table.ReadEx(grain, entry, &tableIndex, &directoryEntry);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(VIM::VMDKCOWHeader) || size > kMaxFileBytes) return 0;
  static imagefuzz::Memory mm;
  static imagefuzz::QuietLog log;
  VIM::VMDKCOWHeader header{};
  std::memcpy(&header, data, sizeof header);
  auto* file = new imagefuzz::MemFile(std::vector<uint8_t>(data, data + size), kMaxFileBytes);
  {
    VIM::VMDKGrainTable table(&mm, &log);
    for (uint32_t sectorSize : {0u, 4096u, 512u}) {
      if (table.Init(file, sectorSize, &header) != 0) continue;
      const uint64_t grains = table.GetTotalBlocks();
      for (uint64_t g = 0; g < 64 && g < grains; ++g) LookUp(table, g);
      for (uint64_t g = grains > 64 ? grains - 64 : 0; g < grains; ++g) LookUp(table, g);
      for (uint64_t g : {grains, grains + 4096, ~uint64_t{0}}) LookUp(table, g);
      const uint8_t entry[4] = {1, 0, 0, 0};
      (void)table.Write(grains / 2, entry);
      LookUp(table, grains / 2);
    }
  }
  file->Close();
  return 0;
}
