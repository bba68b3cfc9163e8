// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the hard disks of a machine configuration request: the
// request as a host hands it over, of any length, offsets and counts.
// Every identifier the reader places is read and written over, so a
// device that reaches past the request shows.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/stub1/p2v/vmcfgdisks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A private copy of exactly the input's length: reads past it are
  // caught.
  std::vector<uint8_t> request(data, data + size);
  std::vector<VmHardDisk> disks;
  if (TwlVm_ListHardDisks(request.data(), request.size(), &disks) != JRV_OK) return 0;
  uint64_t sum = 0;
  for (const VmHardDisk& disk : disks) {
    uint8_t guid[16];
    std::memcpy(guid, request.data() + disk.guidAt, sizeof guid);
    sum += guid[0] + guid[15] + disk.path.size();
    std::memset(request.data() + disk.guidAt, 0x5A, sizeof guid);
    if (disk.hasPath && (disk.path.empty() || disk.path.size() >= kVmDiskPathLimit))
      __builtin_trap();
  }
  volatile uint64_t sink = sum;
  (void)sink;
  return 0;
}
