// SPDX-License-Identifier: GPL-2.0-or-later
// A disk held in memory behind the sector device the library writes
// through: it records every write (first sector, count) and fails where a
// test tells it, a read, every write, or the n-th write alone.
#pragma once
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/api/fdisk/sectordevice.h"
#include "mirel/errorcodes.h"

namespace fdisktest {

class MemorySectors final : public FDISK::CSectorDevice {
 public:
  explicit MemorySectors(std::vector<uint8_t> bytes, uint32_t sectorSize = 512)
      : bytes(std::move(bytes)), sectorSize(sectorSize) {}
  uint32_t SectorSize() const override { return sectorSize; }
  uint32_t ReadSectors(uint64_t first, uint32_t count, void* buffer) override {
    if (readFails) return readFails;
    std::memcpy(buffer, bytes.data() + first * sectorSize, size_t{count} * sectorSize);
    return 0;
  }
  uint32_t WriteSectors(uint64_t first, uint32_t count, const void* buffer) override {
    writes.emplace_back(first, count);
    if (writeFails) return writeFails;
    if (writes.size() == failAt) return kFailure;
    std::memcpy(bytes.data() + first * sectorSize, buffer, size_t{count} * sectorSize);
    return 0;
  }

  // What the n-th write answers when failAt names it.
  static constexpr uint32_t kFailure = JRV_E_ROOT_DIR_TOO_SMALL;
  std::vector<uint8_t> bytes;
  uint32_t sectorSize;
  // A status every read or every write answers; 0: they succeed.
  uint32_t readFails = 0, writeFails = 0;
  // The write (1-based) that fails with kFailure; 0: none.
  size_t failAt = 0;
  std::vector<std::pair<uint64_t, uint32_t>> writes;
};

}  // namespace fdisktest
