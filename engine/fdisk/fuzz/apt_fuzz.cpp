// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the Apple partition map reader and writer. The input is a
// disk image (testsupport/fuzz/fuzzimage.h; option bit 0: 4096-byte
// sectors, bit 1: removable media). The table is read twice with the same
// result; an Apple map that the writer accepts must read back with the same
// used entries, sorted by start.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/fdisk/fuzz/fuzzdisk.h"
#include "engine/fdisk/src/apt/aptmap.h"
#include "engine/fdisk/src/gpt/gptdisk.h"

namespace {

using FDISK::DRIVE_LAYOUT_INFORMATION_EX;
using FDISK::PARTITION_INFORMATION_EX;

constexpr uint64_t kMaxSectors = 1ull << 34;

// Owns the buffer that a reading leaves in p and frees it with the same memory manager, so mm must
// outlive the view and a view must not be copied, or the buffer would be freed twice.
struct View {
  fdiskfuzz::FuzzMemory* mm;
  DRIVE_LAYOUT_INFORMATION_EX* p = nullptr;
  uint32_t size = 0;
  explicit View(fdiskfuzz::FuzzMemory* m) : mm(m) {}
  ~View() {
    if (p) mm->Free(p);
  }
};

// abort() raises a signal that libFuzzer reports as a crash, keeping the input that led here.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "apt_fuzz: %s\n", what);
  std::abort();
}

// Ordering looks at start alone while equality takes in all 32 bytes of both names, including
// whatever follows a terminating zero.
struct Used {
  uint64_t start, length;
  char name[32], type[32];
  bool operator<(const Used& o) const { return start < o.start; }
  bool operator==(const Used& o) const {
    return start == o.start && length == o.length && !std::memcmp(name, o.name, 32) &&
           !std::memcmp(type, o.type, 32);
  }
};

std::vector<Used> UsedEntries(const DRIVE_LAYOUT_INFORMATION_EX* l) {
  std::vector<Used> out;
  for (uint32_t i = 0; i < l->PartitionCount; ++i) {
    const PARTITION_INFORMATION_EX& e = l->Entry(i);
    // Length 11 is the ten letters plus the terminating zero, so the match is exact: a type
    // "Apple_Free2" still counts as used.
    if (!std::memcmp(e.Apt.Type, "Apple_Free", 11) || !std::memcmp(e.Apt.Type, "Apple_VOID", 11))
      continue;
    Used u{e.StartingOffset, e.PartitionLength, {}, {}};
    std::memcpy(u.name, e.Apt.Name, 32);
    std::memcpy(u.type, e.Apt.Type, 32);
    out.push_back(u);
  }
  // Entries with equal starts keep their map order; the element-by-element comparison of two lists
  // depends on that.
  std::stable_sort(out.begin(), out.end());
  return out;
}

uint32_t Read(fdiskfuzz::FuzzDisk& disk, fdiskfuzz::FuzzMemory& mm, View* view) {
  return FDISK::ReadPartitionTableEx(&disk, &mm, nullptr, false, &view->p, &view->size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vxfuzz::SparseImage image(data, size, kMaxSectors);
  const uint32_t sectorSize = image.options() & fdiskfuzz::kOption4kSectors ? 4096 : 512;
  fdiskfuzz::FuzzDisk disk(&image, sectorSize);
  fdiskfuzz::FuzzMemory mm;

  View first(&mm);
  // An input without a readable table is no finding, just an uninteresting case.
  if (Read(disk, mm, &first) != 0 || !first.p) return 0;
  // A fresh view starts with a null buffer, which leaves the first result intact for the
  // comparison.
  View again(&mm);
  if (Read(disk, mm, &again) != 0 || !again.p) Fail("the table no longer reads");
  if (again.p->PartitionStyle != first.p->PartitionStyle ||
      again.p->PartitionCount != first.p->PartitionCount)
    Fail("a second reading differs");
  if (first.p->PartitionStyle != FDISK::PARTITION_STYLE_APT) return 0;
  if (first.p->PartitionCount > FDISK::kAptMaxEntries) Fail("more entries than the map holds");

  // The writer may refuse a layout. Once it accepts, the image has been changed, and first remains
  // as the record of what was there before.
  if (FDISK::WritePartitionTableEx(&disk, &mm, nullptr, first.p) != 0) return 0;
  View written(&mm);
  if (Read(disk, mm, &written) != 0 || !written.p) Fail("the written map does not read");
  if (written.p->PartitionStyle != FDISK::PARTITION_STYLE_APT) Fail("the written map is no map");
  // Free and void entries are left out on both sides, so their number may change across the write
  // without failing.
  if (UsedEntries(written.p) != UsedEntries(first.p))
    Fail("the written map lost or changed entries");
  return 0;
}
