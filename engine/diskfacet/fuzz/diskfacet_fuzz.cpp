// SPDX-License-Identifier: GPL-2.0-or-later
// The facet document reader over any input. What it accepts must survive
// a round trip: written again and read back, the records are the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/diskfacet/diskfacetxml.h"

namespace {

using FDISK::DISK_PARTITIONING_ENTRY;
using FDISK::DISK_PARTITIONING_FACET;

constexpr size_t kCarried = offsetof(DISK_PARTITIONING_ENTRY, StartCylinder);

bool Same(const DISK_PARTITIONING_FACET* a, const DISK_PARTITIONING_FACET* b) {
  if (std::memcmp(a, b, offsetof(DISK_PARTITIONING_FACET, Entries)) != 0) return false;
  for (uint32_t i = 0; i < a->PartitionsNumber; ++i) {
    DISK_PARTITIONING_ENTRY x = a->Entry(i), y = b->Entry(i);
    // Values the document does not carry for an unformatted record.
    if (!x.Frm) x.FTp = x.CSz = 0, y.FTp = y.CSz = 0;
    if (std::memcmp(&x, &y, kCarried) != 0) return false;
  }
  return true;
}

// A formatted record read without a file-system name has no name to be
// written with; such a plan cannot come back.
bool Writable(const DISK_PARTITIONING_FACET* f) {
  if (f->PartitionsNumber == 0) return false;  // an empty list reads as no facet
  for (uint32_t i = 0; i < f->PartitionsNumber; ++i)
    if (f->Entry(i).Frm && f->Entry(i).FTp == 0) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DISK_PARTITIONING_FACET *source = nullptr, *target = nullptr;
  DISK_PARTITIONING_CALCULATE_OPTIONS* options = nullptr;
  if (diskfacet::ParseDocument(reinterpret_cast<const char*>(data), size, &source, &target,
                               &options) != JRV_OK)
    return 0;
  std::string again;
  if (diskfacet::BuildDocument(source, target, options, &again) != JRV_OK) std::abort();
  DISK_PARTITIONING_FACET *source2 = nullptr, *target2 = nullptr;
  DISK_PARTITIONING_CALCULATE_OPTIONS* options2 = nullptr;
  const JRV_STATUS rc =
      diskfacet::ParseDocument(again.data(), again.size(), &source2, &target2, &options2);
  if (Writable(source) && Writable(target) &&
      (rc != JRV_OK || !Same(source, source2) || !Same(target, target2)))
    std::abort();
  // Options flags are written as bit 0 only.
  if (rc == JRV_OK &&
      std::memcmp(reinterpret_cast<const uint8_t*>(options) + 3,
                  reinterpret_cast<const uint8_t*>(options2) + 3, sizeof *options - 3) != 0)
    std::abort();
  diskfacet::FreeFacet(source);
  diskfacet::FreeFacet(target);
  diskfacet::FreeOptions(options);
  diskfacet::FreeFacet(source2);
  diskfacet::FreeFacet(target2);
  diskfacet::FreeOptions(options2);
  return 0;
}
