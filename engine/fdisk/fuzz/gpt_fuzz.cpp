// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the GPT reader, its checks and repair, and its writer. The
// input is a disk image (testsupport/fuzz/fuzzimage.h; option bit 0: 4096-byte
// sectors, bit 2: read with repair). The table is read; a repair must not
// change what a later plain reading sees, and a GPT written back unchanged
// must read back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/fdisk/fuzz/fuzzdisk.h"
#include "engine/fdisk/src/gpt/gptdisk.h"

namespace {

using FDISK::DRIVE_LAYOUT_INFORMATION_EX;
using FDISK::PARTITION_INFORMATION_EX;

constexpr uint64_t kMaxSectors = 1ull << 34;
constexpr uint8_t kOptionRepair = 0x04;

struct View {
  fdiskfuzz::FuzzMemory* mm;
  DRIVE_LAYOUT_INFORMATION_EX* p = nullptr;
  uint32_t size = 0;
  explicit View(fdiskfuzz::FuzzMemory* m) : mm(m) {}
  ~View() {
    if (p) mm->Free(p);
  }
};

uint32_t Read(fdiskfuzz::FuzzDisk& disk, fdiskfuzz::FuzzMemory& mm, bool repair, View* view) {
  return FDISK::ReadPartitionTableEx(&disk, &mm, nullptr, repair, &view->p, &view->size);
}

// The fields a reading reports, slot by slot.
bool SameEntry(const PARTITION_INFORMATION_EX& a, const PARTITION_INFORMATION_EX& b,
               uint32_t style) {
  if (a.PartitionStyle != b.PartitionStyle || a.StartingOffset != b.StartingOffset ||
      a.PartitionLength != b.PartitionLength || a.PartitionNumber != b.PartitionNumber)
    return false;
  if (style == FDISK::PARTITION_STYLE_GPT) return std::memcmp(&a.Gpt, &b.Gpt, sizeof a.Gpt) == 0;
  return a.Mbr.PartitionType == b.Mbr.PartitionType && a.Mbr.BootIndicator == b.Mbr.BootIndicator;
}

void ExpectSame(const View& a, const View& b, const char* when) {
  auto fail = [&](const char* what, uint32_t i) {
    std::fprintf(stderr, "gpt_fuzz: %s: %s (entry %u)\n", when, what, i);
    std::abort();
  };
  if (!b.p) fail("no view", 0);
  if (a.p->PartitionStyle != b.p->PartitionStyle) fail("another style", 0);
  if (a.p->PartitionCount != b.p->PartitionCount) fail("another entry count", b.p->PartitionCount);
  if (a.p->PartitionStyle == FDISK::PARTITION_STYLE_GPT &&
      std::memcmp(&a.p->Gpt, &b.p->Gpt, sizeof a.p->Gpt) != 0)
    fail("another disk record", 0);
  for (uint32_t i = 0; i < a.p->PartitionCount; ++i)
    if (!SameEntry(a.p->Entry(i), b.p->Entry(i), a.p->PartitionStyle)) fail("another entry", i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vxfuzz::SparseImage image(data, size, kMaxSectors);
  const uint32_t sectorSize = image.options() & fdiskfuzz::kOption4kSectors ? 4096 : 512;
  fdiskfuzz::FuzzDisk disk(&image, sectorSize);
  fdiskfuzz::FuzzMemory mm;

  View first(&mm);
  if (Read(disk, mm, image.options() & kOptionRepair, &first) != 0 || !first.p) return 0;
  {
    void* slots = nullptr;
    uint32_t count = 0;
    if (FDISK::ReadGptEntryArray(&disk, &mm, &disk.Info(), &slots, &count) == 0 && slots)
      mm.Free(slots);
  }
  View plain(&mm);
  if (Read(disk, mm, false, &plain) != 0) {
    std::fprintf(stderr, "gpt_fuzz: the table no longer reads after the first reading\n");
    std::abort();
  }
  ExpectSame(first, plain, "read again");

  if (first.p->PartitionStyle != FDISK::PARTITION_STYLE_GPT) return 0;
  if (FDISK::WritePartitionTableEx(&disk, &mm, nullptr, first.p) != 0) return 0;
  View written(&mm);
  if (Read(disk, mm, false, &written) != 0) {
    std::fprintf(stderr, "gpt_fuzz: the written table does not read\n");
    std::abort();
  }
  ExpectSame(first, written, "written back");
  return 0;
}
