// SPDX-License-Identifier: GPL-2.0-or-later
// CFDiskNt: the notifier that would tell the system's partition manager
// about each entry of a committed table. This platform re-reads tables on
// its own, so the notifier keeps nothing and answers success; the commit
// never makes one.
#pragma once
#include <cstdint>

namespace FDISK {
class CDiskRWBlock;
}

class CFDiskNt {
 public:
  CFDiskNt(FDISK::CDiskRWBlock*, int, uint32_t) {}
  virtual ~CFDiskNt() = default;

  int CreateNtEntry(uint32_t, uint64_t, uint64_t, uint32_t, uint8_t, int, int) { return 1; }
  int Clear(uint32_t) { return 1; }
  int Commit() { return 1; }
  uint32_t GetPartitionNumber(uint64_t) { return 0; }
  void NextQuartet() {}
};
