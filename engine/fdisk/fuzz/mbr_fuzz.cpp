// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the MBR and extended-boot-record reader and writer. The
// input is a disk image (testsupport/fuzz/fuzzimage.h; option bit 0: 4096-byte
// sectors, bit 1: removable media). The table is read; when it reads,
// every slot is written back unchanged and read again, and the second
// reading must be the first.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/fdisk/fuzz/fuzzdisk.h"
#include "engine/fdisk/src/mbr/mbrdisk.h"

namespace {

using FDISK::DRIVE_LAYOUT_INFORMATION;
using FDISK::PARTITION_INFORMATION;

// Disks up to 2 TiB of 512-byte sectors: every 32-bit sector field fits.
constexpr uint64_t kMaxSectors = 1ull << 32;

struct View {
  fdiskfuzz::FuzzMemory* mm;
  DRIVE_LAYOUT_INFORMATION* p = nullptr;
  uint32_t size = 0;
  explicit View(fdiskfuzz::FuzzMemory* m) : mm(m) {}
  ~View() {
    if (p) mm->Free(p);
  }
};

bool SameSlot(const PARTITION_INFORMATION& a, const PARTITION_INFORMATION& b) {
  return a.PartitionType == b.PartitionType && a.BootIndicator == b.BootIndicator &&
         a.StartingOffset == b.StartingOffset && a.PartitionLength == b.PartitionLength &&
         a.PartitionNumber == b.PartitionNumber;
}

[[noreturn]] void Fail(const char* what, uint32_t index) {
  std::fprintf(stderr, "mbr_fuzz: %s (slot %u)\n", what, index);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vxfuzz::SparseImage image(data, size, kMaxSectors);
  const uint32_t sectorSize = image.options() & fdiskfuzz::kOption4kSectors ? 4096 : 512;
  fdiskfuzz::FuzzDisk disk(&image, sectorSize);
  fdiskfuzz::FuzzMemory mm;

  View first(&mm);
  if (FDISK::ReadPartitionTable(&disk, &mm, nullptr, &first.p, &first.size) != 0 || !first.p)
    return 0;
  FDISK::ChainLinksBack(first.p);
  for (uint32_t i = 0; i < first.p->PartitionCount; ++i) first.p->Entry(i).RewritePartition = 1;
  if (FDISK::WritePartitionTable(&disk, &mm, nullptr, first.p) != 0) return 0;

  View again(&mm);
  if (FDISK::ReadPartitionTable(&disk, &mm, nullptr, &again.p, &again.size) != 0 || !again.p)
    Fail("the rewritten table does not read", 0);
  if (again.p->PartitionCount != first.p->PartitionCount)
    Fail("the rewritten table has another slot count", again.p->PartitionCount);
  if (again.p->Signature != first.p->Signature) Fail("the disk signature changed", 0);
  for (uint32_t i = 0; i < first.p->PartitionCount; ++i)
    if (!SameSlot(first.p->Entry(i), again.p->Entry(i))) Fail("a slot reads back otherwise", i);
  return 0;
}
