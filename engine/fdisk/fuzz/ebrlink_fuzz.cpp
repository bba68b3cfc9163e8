// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the reader of extended-boot-record links and of the bound
// of a walk along their chain, as a partition-layout backup walks it. The
// input is a disk image (testsupport/fuzz/fuzzimage.h). The walk starts at
// sector 0 with base 0; the first link found becomes the base of the
// others. It must end within the bound and be at no sector twice.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "engine/api/fdisk/ebrchainwalk.h"
#include "engine/api/fdisk/mbrsector.h"
#include "testsupport/fuzz/fuzzimage.h"

namespace {

constexpr uint64_t kMaxSectors = 1ull << 32;

[[noreturn]] void Fail(const char* what, uint64_t sector) {
  std::fprintf(stderr, "ebrlink_fuzz: %s (sector %llu)\n", what,
               static_cast<unsigned long long>(sector));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const vxfuzz::SparseImage image(data, size, kMaxSectors);
  std::vector<uint8_t> sector(vxfuzz::kImageSector);
  FDISK::CEbrChainWalk walk;
  std::set<uint64_t> visited;
  uint64_t base = 0;
  uint64_t position = 0;
  walk.Enter(position);
  while (position < image.sectors()) {
    if (!visited.insert(position).second) Fail("a sector read twice", position);
    if (visited.size() > FDISK::CEbrChainWalk::kMaxRecords) Fail("past the bound", position);
    image.Read(position, 1, sector.data());
    uint32_t relative = 0;
    if (!FDISK::LastEbrLink(sector.data(), &relative)) break;
    if (!FDISK::HasBootSignature(sector.data())) Fail("a link without a signature", position);
    const uint64_t next = base + relative;
    if (base == 0) base = next;
    if (!walk.Enter(next)) break;
    position = next;
  }
  return 0;
}
