// SPDX-License-Identifier: GPL-2.0-or-later
// The sectors of one disk as the partition-table library's writers of
// sector 0 and of the extended boot records transfer them. Its owner decides
// what a transfer does (a simulated step writes nothing, a write may be
// flushed at once) and what status it answers; the writers hand that status
// back unchanged, so a caller reads its own family's codes.
#pragma once
#include <cstdint>

namespace FDISK {

class CSectorDevice {
 public:
  // The disk's sector size in bytes.
  virtual uint32_t SectorSize() const = 0;
  virtual uint32_t ReadSectors(uint64_t first, uint32_t count, void* buffer) = 0;
  virtual uint32_t WriteSectors(uint64_t first, uint32_t count, const void* buffer) = 0;

 protected:
  CSectorDevice() = default;
  CSectorDevice(const CSectorDevice&) = default;
  CSectorDevice& operator=(const CSectorDevice&) = default;
  ~CSectorDevice() = default;
};

}  // namespace FDISK
